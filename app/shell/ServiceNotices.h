#pragma once
// What the participant is told about the web API client's requests: the loading
// indicator and the failure dialogs, made here from the client's signals.
#include <QPointer>
#include <functional>

class GameDataService;
class SingleButtonMessageDialog;

namespace ServiceNotices {
void attach(GameDataService *client);

// The "Network Problem" dialog, while it shows (none otherwise).
SingleButtonMessageDialog *networkProblemDialog();
bool networkProblemDialogMade();  // in this run
void resetRun();                  // tests: a fresh run

// A screen whose data did not come: one dialog saying the course server cannot be reached,
// whose button takes the participant back (wayBack may be empty: the dialog only closes).
// It replaces a "Network Problem" dialog still showing for the same failure, and a second
// call while it shows adds nothing.
void serverUnreachable(std::function<void()> wayBack);
SingleButtonMessageDialog *serverUnreachableDialog();
extern const char *const kUnreachableTitle;
extern const char *const kUnreachableMessage;
}
