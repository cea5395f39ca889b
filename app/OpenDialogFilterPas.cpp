// The file-type filter of the open dialog of "Add Video File".
#include "app/OpenDialogFilterPas.h"

QString OpenDialogFilter() {
    // The first entry names every file type the probe opens: the classic types first, then those of
    // today's cameras, phones, recorders and players (Matroska and WebM, transport streams, Ogg, the
    // sound-only files). The last entry shows every file, so that no name is ever hidden.
    static const char* const Entries[][2] = {
        {"All Supported Files",
         "*.avi;*.mpeg;*.mpg;*.wmv; *.asf; *.mov; *.qt;*.3gp;*.3g2; *.mp4;*.rm;*.rmvb;*.vob; "
         "*.dat;*.ac3;  *.swf; *.flv;"
         "*.mkv;*.mk3d;*.mka;*.webm;*.ts;*.mts;*.m2ts;*.m2t;*.tod;*.mod;*.m4v;*.m4a;*.f4v;*.divx;*.ogg;*.ogv;"
         "*.oga;*.ogm;*.opus;*.mxf;*.nut;*.dv;*.y4m;*.evo;*.wtv;*.m1v;*.m2v;*.mpv;*.mpa;*.mv2;*.mp2;*.mp3;"
         "*.aac;*.wav;*.flac;*.wma;*.amr;*.eac3;*.dts"},
        {"3GPP Files (*.3gp)", "*.3gp"},
        {"3GPP2 Files (*.3g2)", "*.3g2"},
        {"AAC Files (*.aac)", "*.aac"},
        {"AC3 Files (*.ac3)", "*.ac3"},
        {"AVI Files (*.avi)", "*.avi"},
        {"DVD VOB Files (*.vob)", "*.vob"},
        {"Macromedia Flash Files (*.flv, *.swf)", "*.flv; *.swf"},
        {"MPEG Files (*.mpeg, *.mpg, *.mpa, *.m1v, *.mv2)", "*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2"},
        {"MPEG-4 Files (*.mp4)", "*.mp4"},
        {"MPEG-4 Audio Files (*.m4a, *.mp4)", "*.m4a; *.mp4"},
        {"RealMedia Files (*.rm, *.rmvb)", "*.rm; *.rmvb"},
        {"QuickTime Files (*.mov, *.qt)", "*.mov; *.qt"},
        {"VCD DAT Files (*.dat)", "*.dat"},
        {"Windows Media Files(*.wmv, *.asf)", "*.wmv;*.asf"},
        {"Matroska and WebM Files (*.mkv, *.mka, *.webm)", "*.mkv;*.mk3d;*.mka;*.webm"},
        {"MPEG Transport Stream Files (*.ts, *.mts, *.m2ts)", "*.ts;*.mts;*.m2ts;*.m2t;*.tod"},
        {"Ogg Files (*.ogg, *.ogv, *.oga, *.opus)", "*.ogg;*.ogv;*.oga;*.ogm;*.opus"},
        {"Audio Files (*.mp3, *.m4a, *.aac, *.wav, *.flac, *.opus, *.wma)",
         "*.mp3;*.mp2;*.mpa;*.m4a;*.aac;*.ac3;*.eac3;*.dts;*.wav;*.flac;*.opus;*.oga;*.wma;*.amr"},
        {"All files", "*"},
    };
    QString Filter;
    for (const auto& Entry : Entries)
        Filter += QString::fromLatin1(Entry[0]) + u'|' + QString::fromLatin1(Entry[1]) + u'|';
    return Filter;
}

QStringList OpenDialogNameFilters(const QString& Filter) {
    const QStringList Parts = Filter.split(u'|');
    QStringList Result;
    for (qsizetype i = 0; i + 1 < Parts.size(); i += 2) {
        QStringList Patterns;
        for (const QString& Pattern : Parts[i + 1].split(u';'))
            if (!Pattern.trimmed().isEmpty())
                Patterns << Pattern.trimmed();
        if (!Patterns.isEmpty())
            Result << Parts[i] + QStringLiteral(" (") + Patterns.join(u' ') + u')';
    }
    return Result;
}
