#pragma once
// The annotated pictures of a run: each AOI file's stimulus with its AOIs and
// labels, as the preview window exports it at scale 1.0, in any of its formats.

#include <string>
#include <vector>

#include "aoi_document.h"

namespace qo::cli {

struct ImageOutcome {
    enum class Kind { written, no_image, failed };
    Kind kind = Kind::written;
    std::string path;    // the picture written, or that would have been
    std::string reason;  // why there is none
};

// The picture paths of `inputs` in `folder`: each named after its AOI file,
// "-2", "-3", ... added in input order when names repeat; `format` is the extension.
std::vector<std::string> picture_paths(const std::string& folder, const std::string& format,
                                       const std::vector<std::string>& inputs);

class ImageExporter {
public:
    // A QGuiApplication must exist. Creates `folder` when missing (OutputError
    // when it cannot be). `format` is the pictures' extension: png, jpg, svg or
    // pdf. With `arrange_labels` the labels are placed as "Arrange Labels" places them.
    // A picture's path holding a folder, socket or block device is a UsageError,
    // checked first; a named pipe or character device there is written into.
    ImageExporter(std::string folder, const std::string& format, bool arrange_labels,
                  const std::vector<std::string>& inputs);

    // Picture path of input `index`, as picture_paths names it.
    const std::string& picture_path(std::size_t index) const { return paths_[index]; }

    // Finds the stimulus, draws and writes the picture. Safe to call from
    // several threads at once.
    ImageOutcome export_picture(std::size_t index, const AoiDocument& document) const;

private:
    std::vector<std::string> paths_;
    bool arrange_labels_;
    std::vector<bool> pass_through_;  // by input
};

}  // namespace qo::cli
