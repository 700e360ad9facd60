#include "pads_files.h"

bool is_pad_file_name(std::string_view name) {
    return name.size() == PAD_FILE_NAME_LENGTH && name.find(".pad") != std::string_view::npos;
}
