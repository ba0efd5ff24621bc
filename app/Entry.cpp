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

int RunRousefleet(Platform& platform, NetActions& net) {
    try {
        TForm1 form(platform, net);
        form.show();
        QApplication::exec();
        return 0;
    } catch (const ExitRequest& request) {
        return request.status;
    } catch (const std::exception& error) {
        platform.ShowException(error.what());
    } catch (...) {
        platform.ShowException("");
    }
    // A window that could not be built is a failure, whatever the loop says.
    return 1;
}
