#include "platform/gtk/file_picker.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumora::gtk {

namespace {

// Case-insensitive glob for one extension: "wav" -> "*.[wW][aA][vV]".
std::string extension_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// The answer a dialog owes: given once, when the dialog answers, or as
// "nothing chosen" when it goes without an answer.
class PendingPick {
  public:
    explicit PendingPick(std::function<void(FilePick)> done) : done_(std::move(done)) {}
    PendingPick(const PendingPick&) = delete;
    PendingPick& operator=(const PendingPick&) = delete;
    ~PendingPick() { answer(FilePick(std::nullopt)); }

    void answer(FilePick pick) {
        if (auto done = std::exchange(done_, nullptr)) done(std::move(pick));
    }

  private:
    std::function<void(FilePick)> done_;
};

// The files of an accepted dialog; the first file that is not local fails
// the pick.
FilePick chosen_files(GtkFileChooser* chooser) {
    std::vector<std::filesystem::path> chosen;
    std::optional<std::string> failure;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f; f = f->next) {
        GFile* file = G_FILE(f->data);
        if (g_autofree gchar* path = g_file_get_path(file)) {
            chosen.emplace_back(path);
        } else if (!failure) {
            g_autofree gchar* uri = g_file_get_uri(file);
            failure = std::string("Not a local file: ") + (uri ? uri : "");
        }
    }
    g_slist_free_full(files, g_object_unref);
    if (failure) return FilePick::failure(*failure);
    return FilePick(std::move(chosen));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    FilePick pick = response == GTK_RESPONSE_ACCEPT ? chosen_files(GTK_FILE_CHOOSER(dialog))
                                                    : FilePick(std::nullopt);
    static_cast<PendingPick*>(data)->answer(std::move(pick));
    // Its last reference: the dialog goes, and the handler's data with it.
    g_object_unref(dialog);
}

}  // namespace

void open_file_picker(GtkWindow* parent, const FilePickerOptions& options,
                      std::function<void(FilePick)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter_name.c_str());
    for (const auto& ext : options.extensions)
        gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    // The pending answer lives as long as the handler, that is as long as the
    // dialog: freed with it whether it answered or not.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new PendingPick(std::move(done)),
        +[](gpointer data, GClosure*) { delete static_cast<PendingPick*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace plumora::gtk
