#include "ui/AppEvents.hpp"

namespace twn::ui {

AppEvents::~AppEvents() = default;

}  // namespace twn::ui
