#include "platform/gtk/file_picker.hpp"

#include <memory>
#include <optional>
#include <string>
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
    auto* callback = new std::function<void(FilePick)>(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(FilePick)>> finish(
                             static_cast<std::function<void(FilePick)>*>(data));
                         std::optional<std::vector<std::filesystem::path>> chosen;
                         std::optional<std::string> failure;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             chosen.emplace();
                             GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 GFile* file = G_FILE(f->data);
                                 if (gchar* path = g_file_get_path(file)) {
                                     chosen->emplace_back(path);
                                     g_free(path);
                                 } else if (!failure) {
                                     gchar* uri = g_file_get_uri(file);
                                     failure = std::string("Not a local file: ") + (uri ? uri : "");
                                     g_free(uri);
                                 }
                             }
                             g_slist_free_full(files, g_object_unref);
                         }
                         g_object_unref(d);
                         if (failure) {
                             (*finish)(FilePick::failure(*failure));
                         } else {
                             (*finish)(FilePick(std::move(chosen)));
                         }
                     }),
                     callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace plumora::gtk
