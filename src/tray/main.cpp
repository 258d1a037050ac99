// The tray program: one process per user, where a later start asks the first to show itself and
// leaves. There is no main window: the tray icon, or without a tray host a small window, is the
// whole interface, so closing a window never ends the program.
#include "tray/TrayApplication.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/texts/AppTexts.hpp"
#include "ui/texts/Icons.hpp"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using twn::ui::SingleInstance;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(twn::ui::Icons::tray());
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultFolder());
    switch (instance.claim()) {
        case SingleInstance::Claim::AlreadyRunning:
            if (!instance.tell(SingleInstance::Word::Activate)) {
                std::fputs("Tarnwick is already running but did not answer.\n", stderr);
            }
            return 0;
        case SingleInstance::Claim::Unavailable:
            // Starting matters more than being alone: run, and leave the reason for an administrator.
            twn::ui::systemLog().write("running without the single-instance check: " +
                                       instance.failure().toStdString());
            break;
        case SingleInstance::Claim::First:
            break;
    }

    twn::tray::TrayApplication tray(instance);
    tray.quitOnSignals();
    try {
        tray.launch();
    } catch (const std::exception& failure) {
        // Without its folders the program cannot work at all; the message names the folder and why.
        const QString message = QString::fromStdString(failure.what());
        std::fprintf(stderr, "%s: %s\n", twn::ui::CANNOT_START, failure.what());
        twn::ui::systemLog().write(std::string("cannot start: ") + failure.what());
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(twn::ui::CANNOT_START), message);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }
    return QApplication::exec();
}
