/*
 * Turns a storage cause into the name of its enumerator, as text.
 */
#include "core/admission/StorageCause.hpp"

namespace twn::core::admission {

std::string_view toString(StorageCause cause) {
    switch (cause) {
        case StorageCause::NoPermission:
            return "NoPermission";
        case StorageCause::ReadOnly:
            return "ReadOnly";
        case StorageCause::Full:
            return "Full";
        case StorageCause::Other:
            break;
    }
    // Reached by Other, and by any value that matches none of the enumerators.
    return "Other";
}

}  // namespace twn::core::admission
