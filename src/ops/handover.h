// Handing a copy of a pad over to a partner: the two copies then send from disjoint halves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Writes a copy of the pad named by pad_reference (a checksum prefix or a label) into
// directory, "<checksum>.pad" (mode 0400) and its state file, both flushed to disk. The copy's
// state file starts it at the middle, 32 + (size - 32) / 2, so it sends from the upper half
// whatever program reads it; this copy's range ends at the middle, kept in this user's
// shared-pad record, written before the copy appears. When directory is the pads drive in use,
// the pad is taken from pads/ below the working directory. label, when given, becomes this
// user's name for the pad. 0 done; 1 after the error, with nothing handed over.
int hand_over_pad(const char* pad_reference, const std::string& directory,
                  const std::optional<std::string>& label);
// The pads drive in use, where a copy is handed over by default; empty when there is none.
std::string default_handover_directory();
// The pads directory a hand-over into destination takes its pad from, for the object's
// lifetime: pads/ below the working directory when destination is the pads drive in use.
class pads_directory_for_handover {
   public:
    explicit pads_directory_for_handover(const std::string& destination);
    ~pads_directory_for_handover();
    pads_directory_for_handover(const pads_directory_for_handover&) = delete;
    pads_directory_for_handover& operator=(const pads_directory_for_handover&) = delete;

   private:
    std::string saved_;
};
// Gives the pad this user's label, replacing its old one: 0 after "Pad %.16s... is labelled
// '%s'"; 1 after the refusal or error.
int label_pad(const std::string& checksum, const std::string& label);
