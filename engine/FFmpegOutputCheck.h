// The check that a finished output plays: its streams decode when the file is read back.
#pragma once

#include <QByteArray>
#include <QString>

// Reads the file at Path back from its start and decodes its video and audio streams until each has given a
// picture or a sound frame (or their first packets are used up). Empty when every such stream with a decoder
// gave one; else the reason, naming the file FileName: a file that cannot be opened or a stream whose packets
// decode to nothing would not play.
QString CheckOutputPlays(const QByteArray& Path, const QString& FileName);
