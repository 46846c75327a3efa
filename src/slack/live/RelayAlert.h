#pragma once

#include <QString>

#include <functional>

// A warning the relay link shows the user. Who shows it is injected: the program puts up a message
// box, tests collect the alerts.
struct RelayAlert
{
    enum class Presentation
    {
        // On the application's active window when there is one, otherwise as a modal dialog.
        sheetOnKeyWindow,
        // Brought to the front as a modal dialog.
        modal,
    };
    Presentation presentation = Presentation::modal;
    QString message;
    QString informativeText;
};

// Called on the main thread; may run a nested event loop.
using RelayAlertPresenter = std::function<void(const RelayAlert &)>;
