// Letterbox bands for a frame size that differs from the source's proportions.
#include "profiles/LetterBOXPas.h"

#include "profiles/GeneralPAS.h"

#include <cmath>

namespace {

// Reads "W x H" (split at the first "x", each side trimmed) as whole, non-negative pixel counts.
bool ReadSize(const QString& Text, qint64& Width, qint64& Height) {
    const int X = Text.indexOf(u'x');
    if (X < 0)
        return false;
    bool WidthOk = false;
    bool HeightOk = false;
    const double W = Text.left(X).trimmed().toDouble(&WidthOk);
    const double H = Text.mid(X + 1).trimmed().toDouble(&HeightOk);
    if (!WidthOk || !HeightOk || !(W >= 0) || !(H >= 0) || W > 1e9 || H > 1e9 || W != std::floor(W) ||
        H != std::floor(H))
        return false;
    Width = static_cast<qint64>(W);
    Height = static_cast<qint64>(H);
    return true;
}

// Value written with 15 significant digits and cut at its decimal point, then made even: an odd
// value ending in 1 is raised by one, any other odd value lowered by one.
qint64 EvenWholePart(double Value) {
    QString Text = FloatToStr(Value);
    const int Point = Text.indexOf(u'.');
    if (Point >= 0)
        Text.truncate(Point);
    qint64 Whole = Text.toLongLong();
    if (Whole % 2 != 0)
        Whole += Text.endsWith(u'1') ? 1 : -1;
    return Whole;
}

// The band for a side of Full pixels holding a picture of Picture pixels; false for half a pixel.
bool Band(qint64 Full, qint64 Picture, qint64& Pad) {
    const qint64 Difference = Full - Picture;
    if (Difference < 0 || Difference % 2 != 0)
        return false;
    Pad = Difference / 2;
    if (Pad % 2 != 0)
        Pad -= 1;
    return true;
}

} // namespace

bool LetterBox(const TSplitJob& Job, TOutputOptions& Options) {
    const QString Source = Job.SourceSize;
    const QString Size = Job.VideoSizeText.toLower().trimmed();
    QString Target;
    if (Size == QLatin1String("original size"))
        Target = Source;
    else if (Size.contains(u' '))
        Target = Size.left(Size.indexOf(u' '));
    else
        Target = Size;

    qint64 SourceWidth = 0, SourceHeight = 0, Width = 0, Height = 0;
    if (!ReadSize(Source.toLower(), SourceWidth, SourceHeight) || SourceWidth == 0 || SourceHeight == 0)
        return false;
    if (!ReadSize(Target, Width, Height) || Width == 0 || Height == 0)
        return false;
    const double Ratio = double(SourceWidth) / double(SourceHeight);
    const QString Aspect = FloatToStr(double(Width) / double(Height));

    // Width / Ratio against Height, compared exactly in whole numbers.
    const qint64 Left = Width * SourceHeight;
    const qint64 Right = Height * SourceWidth;
    qint64 Pad = 0;
    if (Left == Right) {
        Options.FrameSize = Target;
        return true;
    }
    if (Left < Right) {
        if (!Band(Height, EvenWholePart(double(Width) / Ratio), Pad))
            return false;
        Options.FrameSize = QString::number(Width) + QLatin1Char('x') + QString::number(Height - 2 * Pad);
        Options.PadTop = static_cast<int32_t>(Pad);
        Options.PadBottom = static_cast<int32_t>(Pad);
    } else {
        if (!Band(Width, EvenWholePart(double(Height) * Ratio), Pad))
            return false;
        Options.FrameSize = QString::number(Width - 2 * Pad) + QLatin1Char('x') + QString::number(Height);
        Options.PadLeft = static_cast<int32_t>(Pad);
        Options.PadRight = static_cast<int32_t>(Pad);
    }
    Options.FrameAspectRatio = Aspect;
    return true;
}
