// A small model of a terminal screen: feeds it program output and reads back what a user
// would see, so tests can check that redrawn blocks stay in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace otp_test {

class ScreenModel {
   public:
    ScreenModel(int columns, int rows);
    // Interprets printable UTF-8, CR, LF, BS and the cursor, erase and colour sequences
    // (CSI A B C D H J K m); LF moves down only, as on a terminal without output processing.
    void feed(std::string_view output);
    // The text of one row, trailing blanks removed.
    std::string row(int index) const;
    // Rows whose text contains the given text.
    std::vector<int> rows_containing(std::string_view text) const;
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }

   private:
    void put(std::string glyph);
    void line_feed();
    void control_sequence(char final, const std::vector<int>& params);
    void erase_row(int index, int from, int to);
    int columns_;
    int rows_;
    std::vector<std::vector<std::string>> cells_;
    int row_ = 0;
    int column_ = 0;
    bool wrap_pending_ = false;
};

}  // namespace otp_test
