#include "Project1.h"

#include "Unit1.h"

int ProjectMain()
{
    try {
        Application->Initialize();
        Application->CreateForm(__classid(TForm1), &Form1);
        Application->Run();
    } catch (Exception &exception) {
        Application->ShowException(&exception);
        // Not 0: a start that failed must not look like success.
        return 1;
    } catch (...) {
        // One of a kind the application has no name for: shown with an empty message.
        Exception unknown("");
        Application->ShowException(&unknown);
        return 1;
    }
    return 0;
}
