/*
 * Runs the VCL start-up, the creation of Form1 and the message loop inside GuardedMain.
 */
#include "Project1.h"

#include "Entry.h"
#include "Unit1.h"

int ProjectMain()
{
    return GuardedMain([] {
        Application->Initialize();
        Application->CreateForm(__classid(TForm1), &Form1);
        Application->Run();
        return 0;
    });
}
