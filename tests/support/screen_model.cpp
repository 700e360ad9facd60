/*
 * Replays terminal output onto a grid of cells, so a test can ask what a screen would show. Bytes
 * go through feed, which sorts them into glyphs, cursor controls and escape sequences; these move
 * one shared cursor and change the cells. Positions are zero-based, and the cursor stays inside
 * the grid.
 */
#include "screen_model.h"

#include <algorithm>

namespace otp_test {

ScreenModel::ScreenModel(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(rows, std::vector<std::string>(columns)) {}

// On the bottom row the cursor stays and the top row is dropped for a blank one below. The column
// is kept.
void ScreenModel::line_feed() {
    if (row_ + 1 < rows_) {
        ++row_;
        return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(columns_);
}

// A glyph in the last column leaves the cursor there and delays the wrap. With 80 columns, the
// 80th glyph fills column 79 and the 81st starts the next row, so a full bottom row does not
// scroll by itself.
void ScreenModel::put(std::string glyph) {
    if (wrap_pending_) {
        column_ = 0;
        line_feed();
        wrap_pending_ = false;
    }
    cells_[row_][column_] = std::move(glyph);
    if (column_ + 1 == columns_)
        wrap_pending_ = true;
    else
        ++column_;
}

void ScreenModel::erase_row(int index, int from, int to) {
    for (int c = from; c < to; ++c) cells_[index][c].clear();  // an empty cell is blank
}

void ScreenModel::control_sequence(char final, const std::vector<int>& params) {
    // A missing or zero count means 1 for moves, but 0 is a mode of its own for erasing.
    const int n = params.empty() || params[0] == 0 ? 1 : params[0];
    const int mode = params.empty() ? 0 : params[0];
    wrap_pending_ = false;
    switch (final) {
        case 'A':
            row_ = std::max(0, row_ - n);
            break;
        case 'B':
            row_ = std::min(rows_ - 1, row_ + n);
            break;
        case 'C':
            column_ = std::min(columns_ - 1, column_ + n);
            break;
        case 'D':
            column_ = std::max(0, column_ - n);
            break;
        case 'H':
            // Sequence positions are one-based: "5;10" becomes row 4, column 9, and a bare H goes
            // to the top left.
            row_ = std::clamp(n - 1, 0, rows_ - 1);
            column_ = std::clamp((params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1, 0,
                                 columns_ - 1);
            break;
        case 'J':
            if (mode == 2)
                for (int r = 0; r < rows_; ++r) erase_row(r, 0, columns_);
            break;
        case 'K':
            // Mode 1 erases up to and including the cursor's cell, hence the + 1.
            if (mode == 2)
                erase_row(row_, 0, columns_);
            else if (mode == 1)
                erase_row(row_, 0, column_ + 1);
            else
                erase_row(row_, column_, columns_);
            break;
        default:
            break;  // colours and anything else leave the screen as it is
    }
}

void ScreenModel::feed(std::string_view output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        if (c == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
            std::vector<int> params{0};
            for (i += 2; i < output.size(); ++i) {
                const char p = output[i];
                if (p >= '0' && p <= '9')
                    params.back() = params.back() * 10 + (p - '0');
                else if (p == ';')
                    params.push_back(0);
                else
                    break;
            }
            // Makes a sequence without numbers look like one without parameters; "1;31" stays {1,
            // 31}.
            if (params.size() == 1 && params[0] == 0) params.clear();
            // A sequence cut off by the end of output is dropped, and nothing is carried into the
            // next call.
            if (i < output.size()) control_sequence(output[i], params);
        } else if (c == '\r') {
            column_ = 0;
            wrap_pending_ = false;
        } else if (c == '\n') {
            line_feed();
            wrap_pending_ = false;
        } else if (c == '\b') {
            column_ = std::max(0, column_ - 1);
            wrap_pending_ = false;
        } else if (c >= 0x20 && c != 0x7f) {
            // The lead byte gives the UTF-8 length, 3 for 0xe2, so a multi-byte character fills
            // one cell.
            std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
            length = std::min(length, output.size() - i);
            put(std::string(output.data() + i, length));
            i += length - 1;
        }
    }
}

std::string ScreenModel::row(int index) const {
    std::string text;
    for (const auto& glyph : cells_.at(index))
        text += glyph.empty() ? std::string_view(" ") : std::string_view(glyph);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole text goes.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Looks at rows one by one, so text wrapped over two rows is not found.
std::vector<int> ScreenModel::rows_containing(std::string_view text) const {
    std::vector<int> found;
    for (int r = 0; r < rows_; ++r)
        if (row(r).find(text) != std::string::npos) found.push_back(r);
    return found;
}

}  // namespace otp_test
