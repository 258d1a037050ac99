#pragma once
// A tarnwick-peer process driven from a Qt test: its JSON-line events read while the Qt loop runs (the
// app model lives on that loop too). Killed and reaped when the object goes, whatever the test did.

#include "ui/QtTestApplication.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::test {

/// Runs the Qt loop until `done` holds: false when the guard against a hang ended the wait first.
inline bool qtReaches(const std::function<bool()>& done, int guardMillis = 30'000) {
    try {
        runQtUntil(done, guardMillis);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

class PeerTestProcess {
public:
    /// Starts `program` with `arguments`, through `launcher` (a command prefix such as the other host's
    /// nsenter) when one is given.
    PeerTestProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& launcher = {}) {
        QStringList list;
        for (const std::string& word : launcher) list << QString::fromStdString(word);
        list << QString::fromStdString(program);
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        process_.setProgram(list.takeFirst());
        process_.setArguments(list);
        process_.start();
    }
    PeerTestProcess(const PeerTestProcess&) = delete;
    PeerTestProcess& operator=(const PeerTestProcess&) = delete;
    ~PeerTestProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(30'000);
    }

    /// The next event named `name` (events of other names are passed over); none when the process
    /// ended first.
    [[nodiscard]] std::optional<QJsonObject> waitFor(const QString& name) {
        std::optional<QJsonObject> found;
        (void)qtReaches([&] {
            takeLines();
            while (!found && seen_ < events_.size()) {
                const QJsonObject& event = events_[seen_++];
                if (event.value("event").toString() == name) found = event;
            }
            return found.has_value() || ended();
        });
        return found;
    }

    /// Runs the Qt loop until the process has ended: its exit status; -1 when it crashed or did not end.
    int finish() {
        const bool ended = qtReaches([this] { return process_.state() == QProcess::NotRunning; });
        takeLines();
        return ended && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    [[nodiscard]] bool ended() const { return process_.state() == QProcess::NotRunning && !process_.canReadLine(); }

    /// Every event and what the process wrote to standard error, for a failure's message.
    [[nodiscard]] std::string told() {
        errors_ += process_.readAllStandardError().toStdString();
        std::string all;
        for (const QJsonObject& event : events_) {
            all += QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n";
        }
        return all + errors_ + (process_.error() == QProcess::FailedToStart ? "failed to start\n" : "");
    }

private:
    void takeLines() {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.isEmpty()) continue;
            events_.push_back(QJsonDocument::fromJson(line).object());
        }
    }

    QProcess process_;
    std::vector<QJsonObject> events_;
    std::size_t seen_ = 0;
    std::string errors_;
};

}  // namespace twn::test
