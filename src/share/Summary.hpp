#pragma once
// What the share window will send, in a few lines: the file's name or how many files and their
// size, the texts, and how many of the given items are left out.

#include "share/SharedItems.hpp"
#include "ui/look/Look.hpp"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;

namespace twn::share {

class Summary : public ui::LookCard {
    Q_OBJECT
public:
    static constexpr int SPACING = 4;
    static constexpr int NAME_LINES = 2;
    static constexpr int TEXT_LINES = 4;

    /// Object names of the parts, for the tests.
    static constexpr const char* NAME_PART = "summaryName";
    static constexpr const char* SIZE_PART = "summarySize";
    static constexpr const char* TEXTS_PART = "summaryTexts";
    static constexpr const char* UNREADABLE_PART = "summaryUnreadable";
    static constexpr const char* NOTE_PART = "summaryNote";

    /// The last path component of the one file, else the number of files and " files"; "1 of 2
    /// files" when they are fewer than the `chosen` files (what Try Again sends of them).
    [[nodiscard]] static QString nameLine(const std::vector<std::string>& files, std::size_t chosen = 0);
    /// "One item cannot be read and is left out." or the number and " items cannot be read and are
    /// left out."; empty for none.
    /// Names each item left out and why, the first LEFT_OUT_NAMED of them, and counts the rest.
    [[nodiscard]] static QString leftOutText(const std::vector<LeftOutItem>& leftOut);
    static constexpr std::size_t LEFT_OUT_NAMED = 3;
    explicit Summary(QWidget* parent = nullptr);

    /// Shows `items`; `fileBytes` is the files' size, which the caller found out off the Qt thread;
    /// `chosenFiles`, where more, how many files were chosen in all.
    void setItems(const SharedItems& items, const std::vector<LeftOutItem>& leftOut, std::int64_t fileBytes,
                  std::size_t chosenFiles = 0);
    /// A line under the items about where they go; hidden when empty.
    void setNote(const std::string& note);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideName();

    QString fullName_;
    QLabel* name_;
    QLabel* size_;
    QLabel* texts_;
    QLabel* unreadable_;
    QLabel* note_;
};

}  // namespace twn::share
