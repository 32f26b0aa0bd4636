// What a user would see, on the test double: the error boxes on its record. It has no pixels.
#include "seen.h"

#include <TestDouble.h>

namespace qelt::test {

struct ErrorBoxUser::State {
    std::size_t first; // the boxes shown before this user came
};

ErrorBoxUser::ErrorBoxUser(std::function<bool()> dismisses)
    : state_(new State{vcl::testdouble::ErrorBoxes().size()})
{
    vcl::testdouble::SetErrorBoxUser(std::move(dismisses));
}

ErrorBoxUser::~ErrorBoxUser()
{
    vcl::testdouble::SetErrorBoxUser(nullptr);
}

std::vector<TShownBox> ErrorBoxUser::Boxes() const
{
    std::vector<TShownBox> boxes;
    const auto &shown = vcl::testdouble::ErrorBoxes();
    for (std::size_t i = state_->first; i < shown.size(); ++i)
        boxes.push_back({shown[i].title, shown[i].message, shown[i].owner});
    return boxes;
}

} // namespace qelt::test
