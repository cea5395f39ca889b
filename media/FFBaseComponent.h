// The common base of the media components (engine, probe, player, logger).
#pragma once

#include <QObject>

// Base class of every media component; it adds no behaviour of its own, so that hosts can treat
// the components alike (ownership through QObject parents, a common type for Sender).
class TFFBaseComponent : public QObject {
    Q_OBJECT
public:
    explicit TFFBaseComponent(QObject* Owner = nullptr) : QObject(Owner) {}
    ~TFFBaseComponent() override = default;
};
