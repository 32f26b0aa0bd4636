// A program on the template backend, which does nothing: it links (every primitive is there) and
// runs its application from start to end. The template holds nothing a test could read back, so the
// parity suite does not run on it.
#include <vcl.h>
#include <vcl/Resources.h>
#include <vcl/Testing.h>

namespace {

class TTemplateForm : public TForm {
public:
    explicit TTemplateForm(TComponent *Owner) : TForm(Owner) {}
    void Publish(TPublisher &Published) override
    {
        Published.ClassName("TTemplateForm");
        Published.Field("Line", Line);
        Published.Field("Button", Button);
        Published.Field("Picture", Picture);
        Published.Field("Timer", Timer);
        Published.Method("Tick", &TTemplateForm::Tick);
    }
    void Tick(TObject *) { Close(); }
    TLabel *Line = nullptr;
    TButton *Button = nullptr;
    TImage *Picture = nullptr;
    TTimer *Timer = nullptr;
};

const char kLayout[] = "object TemplateForm: TTemplateForm\n"
                       "  Caption = 'On the template'\n"
                       "  object Line: TLabel\n"
                       "    Caption = 'A line'\n"
                       "  end\n"
                       "  object Button: TButton\n"
                       "    Caption = 'Update'\n"
                       "  end\n"
                       "  object Picture: TImage\n"
                       "  end\n"
                       "  object Timer: TTimer\n"
                       "    Interval = 10\n"
                       "    OnTimer = Tick\n"
                       "  end\n"
                       "end\n";

} // namespace

int main()
{
    RegisterResource({"TTemplateForm", reinterpret_cast<const unsigned char *>(kLayout), sizeof kLayout - 1});
    try {
        Application->Initialize();
        TTemplateForm *form = nullptr;
        Application->CreateForm(__classid(TTemplateForm), &form);
        form->Reading = "Read out";
        ProcessMessages();
        Application->Run();
    } catch (Exception &e) {
        Application->ShowException(&e);
        return 1;
    }
    return Application->MainForm() == nullptr ? 0 : 1;
}
