// The verified-checksum record: which pad file last matched its checksum in full.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

// ~/.otp/verified/<checksum>: the identity (device, inode, size, modification and change times)
// of the pad file whose full checksum last matched that checksum.
std::string verified_record_path(std::string_view checksum);
// True only when the record is a readable regular file naming exactly this identity.
bool verified_record_matches(std::string_view checksum, const struct stat& identity);
// Best effort, silent: a record that cannot be written only costs a full checksum next time.
void write_verified_record(std::string_view checksum, const struct stat& identity);
void remove_verified_record(std::string_view checksum);
