// The application's title before it starts, on whichever backend this is linked with: the name of
// the program's file, as every backend gives it once started (an error box may need it that early).
#include <vcl.h>

#include <cstdio>
#include <string>

int main()
{
    const std::string title = String(Application->Title);
    if (title == QELT_PROGRAM_FILE)
        return 0;
    std::fprintf(stderr, "the title before start-up is \"%s\", not \"%s\"\n", title.c_str(), QELT_PROGRAM_FILE);
    return 1;
}
