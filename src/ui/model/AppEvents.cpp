/*
 * Gives the abstract event interface its defaulted destructor, defined out of line here.
 */
#include "ui/model/AppEvents.hpp"

namespace twn::ui {

AppEvents::~AppEvents() = default;

}  // namespace twn::ui
