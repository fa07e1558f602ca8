#pragma once
// A running card that shows on a given object, for tests that only need the
// run side to count something as running there (a one-card run as the run
// queue sees it). For programs that link the session library.

#include "session/run/queued_card.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace ovx::test {

struct CardShownOn : QueuedCard {
    explicit CardShownOn(QObject* on) : QueuedCard(Json::object(), nullptr, QString(), Kind::alone), on_(on) {}
    QObject* view_object() const override { return on_.data(); }
    QPointer<QObject> on_;
};

inline QueuedCardPtr card_on(QObject* on)
{
    return std::make_shared<CardShownOn>(on);
}

}  // namespace ovx::test
