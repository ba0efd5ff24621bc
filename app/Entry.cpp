#include "app/Entry.h"

#include <exception>

#include "ui/Unit1.h"

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        platform_.ShowException(error.what());
    } catch (...) {
        platform_.ShowException("");
    }
    return false;
}

int RunRousefleet(Platform& platform, NetActions& net, const std::function<void(TForm1&)>& built) {
    try {
        TForm1 form(platform, net);
        if (built) built(form);
        if (const auto failure = form.Load()) {
            platform.ShowMessage(failure->message);
            return failure->status;
        }
        form.show();
        QApplication::exec();
        return 0;
    } catch (const std::exception& error) {
        platform.ShowException(error.what());
    } catch (...) {
        platform.ShowException("");
    }
    // A window that could not be built is a failure, whatever the loop says.
    return 1;
}
