/*
 * Names one picture file per input, checks every destination and creates the folder at
 * construction, then draws and writes one picture per export_picture call. picture_paths derives
 * the names. The constructor also records for each path whether it is written through PassThrough,
 * and export_picture reads that flag by the same index. A missing or unloadable stimulus comes
 * back as no_image and an exception while drawing or writing as failed, each with a reason,
 * instead of being thrown.
 */
#include "image_export.h"

#include <QString>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

#include "output_file.h"
#include "overlay_scene.h"
#include "preview_export.h"
#include "stimulus_image.h"

namespace qo::cli {

namespace fs = std::filesystem;

std::vector<std::string> picture_paths(const std::string& folder, const std::string& format,
                                       const std::vector<std::string>& inputs) {
    const std::string extension = "." + format;
    std::vector<std::string> out;
    out.reserve(inputs.size());
    std::set<std::string> used;
    for (const auto& input : inputs) {
        const std::string stem = fs::path(input).stem().string();
        std::string name = stem + extension;
        // The first taken spelling wins and later ones count up from 2: inputs a/x.aois, b/x.aois
        // and x-2.aois with format png give x.png, x-2.png and then, since x-2.png is taken,
        // x-2-2.png.
        for (int n = 2; !used.insert(name).second; ++n) name = stem + "-" + std::to_string(n) + extension;
        out.push_back((fs::path(folder) / name).string());
    }
    return out;
}

ImageExporter::ImageExporter(std::string folder, const std::string& format, bool arrange_labels,
                             const std::vector<std::string>& inputs)
    : paths_(picture_paths(folder, format, inputs)), arrange_labels_(arrange_labels) {
    pass_through_.reserve(paths_.size());
    for (const auto& path : paths_) {
        // Every destination is checked before the folder is created, so a bad path ends the run
        // before anything is made on disk.
        check_output_destination("--export-images", path);
        pass_through_.push_back(is_pass_through(path));
    }
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    // create_directories leaves an existing folder alone; is_directory catches a path that exists
    // as something else, reported with the second message when there is no error code.
    if (ec || !fs::is_directory(fs::path(folder)))
        throw OutputError("cannot write pictures into " + folder + ": " +
                          (ec ? ec.message() : std::string("it is not a folder")));
}

ImageOutcome ImageExporter::export_picture(std::size_t index, const AoiDocument& document) const {
    ImageOutcome outcome;
    outcome.path = paths_[index];
    const QString stimulus = find_stimulus(document);
    if (stimulus.isEmpty()) {
        outcome.kind = ImageOutcome::Kind::no_image;
        outcome.reason = "no stimulus image found";
        return outcome;
    }
    QImage picture;
    try {
        // A stimulus that exists but cannot be loaded is reported as no_image, like a missing one,
        // not as failed.
        picture = load_stimulus_image(stimulus);
    } catch (const std::exception& e) {
        outcome.kind = ImageOutcome::Kind::no_image;
        outcome.reason = "Could not load image: " + std::string(e.what());
        return outcome;
    }
    try {
        // Styles made here, not shared: a font is not to be used by two threads at once.
        const ExportScene scene =
            fresh_export_scene(document, picture, overlay_style_from_settings(), arrange_labels_);
        // The window's own export path: the format follows the picture's extension.
        const QString path = QString::fromStdString(outcome.path);
        // Pass-through destinations get the picture rendered to bytes first and written through
        // PassThrough; close is called inside the try, so anything it throws is reported as
        // failed.
        if (pass_through_[index]) {
            const QByteArray bytes = export_file_bytes(scene, export_style_from_settings(), path);
            PassThrough picture_out(outcome.path);
            picture_out.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            picture_out.close();
        } else {
            export_to_file(scene, export_style_from_settings(), path);
        }
    } catch (const std::exception& e) {
        outcome.kind = ImageOutcome::Kind::failed;
        outcome.reason = "Failed to export image: " + std::string(e.what());
    }
    return outcome;
}

}  // namespace qo::cli
