#pragma once
// The one record of storage trouble that every document of a core shares: which documents hold
// changes that are not on disk (unsaved) and which could not be read (unreadable). Failures of
// file operations also go to the report callback; marks alone are not reported.

#include "core/async/Observable.hpp"

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace twn::shared::storage {

class DocumentWrites {
public:
    using Report = std::function<void(std::exception_ptr)>;
    /// Document names in the order in which they were added; replaced whole on every change.
    using Names = std::vector<std::string>;

    explicit DocumentWrites(Report report);
    DocumentWrites(const DocumentWrites&) = delete;
    DocumentWrites& operator=(const DocumentWrites&) = delete;

    /// Observe only: the marks change through the operations below.
    [[nodiscard]] const core::async::Observable<Names>& unsaved() const { return unsaved_; }
    [[nodiscard]] const core::async::Observable<Names>& unreadable() const { return unreadable_; }

    /// Why the last write of `name` failed, while it is unsaved; null when no write was tried (saving
    /// it is blocked) or it is saved.
    [[nodiscard]] std::exception_ptr unsavedCause(const std::string& name) const;

    /// Adds `name` to the unsaved set, then hands `cause`, if any, to the report callback.
    void markUnsaved(const std::string& name, std::exception_ptr cause);
    void markSaved(const std::string& name);
    /// Adds `name` to the unreadable set, then hands `cause`, if any, to the report callback.
    void markUnreadable(const std::string& name, std::exception_ptr cause);
    void markReadable(const std::string& name);

private:
    Report report_;
    core::async::Observable<Names> unsaved_;
    core::async::Observable<Names> unreadable_;
    std::map<std::string, std::exception_ptr> unsavedCauses_;
};

}  // namespace twn::shared::storage
