// extract.hpp: writing the selected variant's files from the payload.
#pragma once

#include "platform/dos_services.hpp"

enum class ExtractResult : uint8_t { completed, aborted, failed };

ExtractResult extract_files(FileHandle own_file, int16_t selected_variant);
