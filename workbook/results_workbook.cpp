/*
 * Creates the libxlsxwriter workbook in a temporary file beside the target and, on close(),
 * finishes it. close() writes the workbook, reads the temporary file back whole, and hands it to
 * checked_archive with the patches gathered so far. If patches were applied, the rebuilt archive
 * replaces the file's contents before commit() moves it onto the target. Failures inside
 * impl_->step surface as WorkbookError, with the target's path added at close.
 */
#include "results_workbook.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app_log.h"
#include "settings_store.h"
#include "utf8_text.h"
#include "workbook_state.h"

namespace qo {

namespace {

// The whole file, every read checked.
std::string read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw WorkbookError(std::string("cannot read it back: ") + std::strerror(errno));
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried instead of failing the read-back.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close() may overwrite it.
            const int error = errno;
            ::close(fd);
            throw WorkbookError(std::string("cannot read it back: ") + std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

void log_rows_left_out(std::u32string_view sheet, std::size_t left_out) {
    if (left_out == 0) return;
    log_error("Too many rows for the sheet " + encode_utf8(sheet) + " (" + std::to_string(left_out) +
              (left_out == 1 ? " row" : " rows") + " left out)");
}

ResultsWorkbook::ResultsWorkbook(std::filesystem::path output_path, std::uint32_t sheet_rows)
    : impl_(std::make_unique<Impl>()) {
    // A sheet_rows of 0 becomes 1, so the header row always fits; values above the format's limit
    // are capped at kSheetRows.
    impl_->sheet_rows = std::clamp<std::uint32_t>(sheet_rows, 1, kSheetRows);
    impl_->target = std::move(output_path);
    try {
        impl_->file.emplace(impl_->target);
    } catch (const std::system_error& e) {
        throw WorkbookError(std::string("cannot write ") + e.what());
    }
    // Beside the target rather than in /tmp, so one folder's free space decides.
    impl_->parts_folder = impl_->file->folder().string();

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;  // that mode keeps a file open per sheet
    // tmpdir points into parts_folder, which lives in impl_ as long as the workbook does.
    options.tmpdir = impl_->parts_folder.data();
    impl_->workbook = workbook_new_opt(impl_->file->temporary_path().c_str(), &options);
    if (impl_->workbook == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    impl_->cells.emplace(impl_->workbook, setting(kDecimalPlaces));
}

ResultsWorkbook::~ResultsWorkbook() = default;

void ResultsWorkbook::set_check_threads(unsigned threads) { impl_->check_threads = std::max(threads, 1u); }

void ResultsWorkbook::close() {
    impl_->step([&] {
        // errno is cleared so that a nonzero value after workbook_close can only come from it;
        // with 0, no system cause is added to the message.
        errno = 0;
        const lxw_error error = workbook_close(impl_->workbook);
        const int cause = errno;
        impl_->workbook = nullptr;  // workbook_close frees it, whatever the outcome
        const std::string cannot_write = "cannot write " + impl_->target.string() + ": ";
        if (error != LXW_NO_ERROR) {
            std::string what = cannot_write + lxw_strerror(error);
            if (cause != 0) what += std::string(" (") + std::strerror(cause) + ")";
            throw WorkbookError(what);
        }
        AtomicFile& file = *impl_->file;
        try {
            // The exact cell texts are taken only now, after every sheet has written its cells.
            impl_->patches.exact_cells = std::move(impl_->cells->exact_cells());
            const auto rebuilt =
                checked_archive(read_whole_file(file.temporary_path()), impl_->patches, impl_->check_threads);
            // With no patches, checked_archive returns nothing and the file is committed as
            // libxlsxwriter wrote it.
            if (rebuilt) {
                // clear() comes before write() so the rebuilt archive replaces the temporary
                // file's contents instead of being added after them.
                file.clear();
                file.write(*rebuilt);
            }
            file.commit();
        } catch (const std::system_error& e) {
            throw WorkbookError(std::string("cannot write ") + e.what());
        } catch (const WorkbookError& e) {
            throw WorkbookError(cannot_write + e.what());
        }
        // Set only after commit() succeeds, so a throw anywhere above leaves the workbook
        // unfinished.
        impl_->finished = true;
    });
}

}  // namespace qo
