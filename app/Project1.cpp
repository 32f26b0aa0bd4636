/*
 * Runs the VCL application around one form, with an exception of any type ending in a shown
 * message.
 */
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
        try {
            // ShowException needs an Exception object, so one is made here.
            throw Exception("");
        } catch (Exception &exception) {
            Application->ShowException(&exception);
        }
        return 1;
    }
    return 0;
}
