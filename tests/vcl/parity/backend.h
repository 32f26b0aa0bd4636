// What the parity tests need of the backend they run on, and nothing of the layer: how the window
// system acts on a form's window, and what the backend holds of a control. One implementation per
// backend beside this file; the tests themselves (parity_test.cpp) are the same on each.
#pragma once

#include <vcl.h>

#include <ostream>
#include <utility>
#include <vector>

namespace parity {

struct Area {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Area &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Area &a)
{
    return os << a.width << " x " << a.height << " at " << a.left << ", " << a.top;
}

/** What the backend holds of a control, read from it. */
struct Held {
    String text;         // a label's text, a form's title
    Area bounds;         // a control's bounds in its parent
    Area window;         // a form's: the top-left corner of its frame, and the size of its client area
    Area minimumClient;  // a form's least client area (left and top unused)
    bool shown = false;  // a form's window is on the screen; a control is not hidden on its parent
    bool enabled = true;
    bool minimized = false;
    // What assistive technology is told of the control.
    String accessibleName;         // a label's, a picture's
    String accessibleDescription;  // what it is for
    bool accessibleHidden = false; // shown, and still left out of what is told
    String reading;                // a form's: the name of the object read out for it
};
Held HeldBy(const TControl &control);

/** The events the backend sent, since the form was made, that have a screen reader say the form's
 * reading. */
int ReadingAnnouncements(const TForm &form);

/** The size the label's text needs in the font the backend holds for it. */
std::pair<int, int> TextNeeds(const TLabel &label);

/** Of these controls on the form, those assistive technology is told of, in the order it is told
 * them (after the form's reading). */
std::vector<const TControl *> ToldOf(const TForm &form, const std::vector<const TControl *> &controls);

/** A count of what the window system and assistive technology were told of the form and of every
 * control on it (a new title, place, text, state, name, an object added …), since the form was made:
 * it grows with every change the backend makes, and only then. */
int Effects(const TForm &form);

/** The user closes the form's shown window through the window system (its close box). */
void CloseByUser(TForm &form);

/** The window system maximizes or minimizes the form's shown window, and then makes it normal
 * again, where it will: at other bounds than it had before, where the window system can. */
void Maximize(TForm &form);
void Minimize(TForm &form);
void Restore(TForm &form);

/** The user makes the form's shown window this large, frame included. */
void UserResizes(TForm &form, int width, int height);

/** Gives the screens these work areas, the first the primary one; none: those the backend started
 * with. */
void SetScreens(const std::vector<Area> &workAreas);

/** Ends the message loop that runs now: for a test whose loop would otherwise never end. */
void EndLoop();

} // namespace parity
