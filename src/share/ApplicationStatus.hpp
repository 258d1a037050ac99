#pragma once
// What the application says of its start, asked over its single-instance socket at once and then
// every INTERVAL while the window wants to know: while neither can send, the share window says what
// the application says, in its words.

#include "ui/launch/SingleInstance.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace twn::share {

class ApplicationStatus final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds INTERVAL{1000};

    /// Asks the application of the runtime folder `folder` at once, then every INTERVAL while
    /// `wanted` answers true (always when none), one question at a time.
    ApplicationStatus(QString folder, std::function<bool()> wanted = {}, QObject* parent = nullptr);

    /// The application's last answer; none while it gives none (it does not run, or does not know
    /// the question).
    [[nodiscard]] const std::optional<ui::SingleInstance::Status>& status() const { return status_; }

    /// Asks at once, unless a question is out or none is wanted.
    void ask();

Q_SIGNALS:
    void changed();

private:
    QString folder_;
    std::function<bool()> wanted_;
    std::optional<ui::SingleInstance::Status> status_;
    bool asking_ = false;
};

}  // namespace twn::share
