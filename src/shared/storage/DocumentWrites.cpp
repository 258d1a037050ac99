#include "shared/storage/DocumentWrites.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::storage {
namespace {

void add(core::async::Observable<DocumentWrites::Names>& names, const std::string& name) {
    names.update([&](const DocumentWrites::Names& current) {
        if (std::find(current.begin(), current.end(), name) != current.end()) return current;
        auto next = current;
        next.push_back(name);
        return next;
    });
}

void drop(core::async::Observable<DocumentWrites::Names>& names, const std::string& name) {
    names.update([&](const DocumentWrites::Names& current) {
        auto next = current;
        next.erase(std::remove(next.begin(), next.end(), name), next.end());
        return next;
    });
}

}  // namespace

DocumentWrites::DocumentWrites(Report report) : report_(std::move(report)) {}

std::exception_ptr DocumentWrites::unsavedCause(const std::string& name) const {
    const auto found = unsavedCauses_.find(name);
    return found != unsavedCauses_.end() ? found->second : nullptr;
}

void DocumentWrites::markUnsaved(const std::string& name, std::exception_ptr cause) {
    unsavedCauses_[name] = cause;
    add(unsaved_, name);
    if (cause && report_) report_(std::move(cause));
}

void DocumentWrites::markSaved(const std::string& name) {
    unsavedCauses_.erase(name);
    drop(unsaved_, name);
}

void DocumentWrites::markUnreadable(const std::string& name, std::exception_ptr cause) {
    add(unreadable_, name);
    if (cause && report_) report_(std::move(cause));
}

void DocumentWrites::markReadable(const std::string& name) {
    drop(unreadable_, name);
}

}  // namespace twn::shared::storage
