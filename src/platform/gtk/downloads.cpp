/*
 * Carries each download of a network session from start to a message in a bar under the web view
 * it came from. A new download gets its own job record; choosing the destination reserves a file
 * and stores it there, and the failure or finish handler then discards or completes that
 * reservation. The job hangs on the download object and the bar on the web view, so handlers find
 * both by key and the two are freed with their owners. The bar must be wrapped around a view
 * before its downloads can be reported.
 */
#include "src/platform/gtk/downloads.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "src/platform/linux/download_file.h"
#include "src/platform/linux/url_opener.h"

namespace qorva::platform::gtk {
namespace {

constexpr const char* kBarKey = "qorva-download-bar";
constexpr const char* kJobKey = "qorva-download-job";
// Fixed button widths, so the bar looks the same whatever the theme's fonts.
constexpr int kShowFolderWidth = 140;
constexpr int kDismissWidth = 40;

struct DownloadBar {
  GtkWidget* revealer = nullptr;  // owned by the widget tree, like the rest
  GtkWidget* label = nullptr;
  GtkWidget* show_folder = nullptr;
  std::string folder;  // the folder "Show in folder" opens
};

// Filled in as the signals arrive: the name and reservation when the destination is decided, the
// flag on failure. An empty reservation means there is no file to complete or discard.
struct DownloadJob {
  std::optional<ReservedDownload> reserved;
  std::string shown_name;  // the cleaned name, for messages before the file has its final name
  bool failed = false;
};

// A download without a view, or whose view was never wrapped with a bar, is not reported. An empty
// folder hides the button, so a failure after a success cannot offer the earlier folder. The
// latest message replaces the previous one, and a dismissed bar opens again.
void show_on_bar(WebKitDownload* download, const std::string& text, const std::string& folder) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* bar =
      view != nullptr ? static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(view), kBarKey)) : nullptr;
  if (bar == nullptr) return;
  bar->folder = folder;
  gtk_label_set_text(GTK_LABEL(bar->label), text.c_str());
  gtk_widget_set_visible(bar->show_folder, !folder.empty());
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar->revealer), TRUE);
}

void show_failure(WebKitDownload* download, const DownloadJob& job, const std::string& reason) {
  show_on_bar(download, "Could not save " + job.shown_name + ": " + reason, {});
}

std::string download_directory() {
  // Null when no download folder is configured; that case, an empty path and a folder that cannot
  // be made all fall through to the home folder.
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured != nullptr && *configured != '\0') {
    // A configured folder that does not exist yet is made, as a file manager would.
    if (g_file_test(configured, G_FILE_TEST_IS_DIR) || g_mkdir_with_parents(configured, 0755) == 0) {
      return configured;
    }
  }
  return g_get_home_dir();
}

DownloadJob* job_of(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  DownloadJob* job = job_of(download);
  const shell::DownloadName name = shell::clean_download_name(suggested != nullptr ? suggested : "");
  job->shown_name = name.candidate(0);
  // WebKit writes into "<destination>.wkdownload" (replacing any file of that name) and renames
  // it to the destination at the end: that name must be free as well.
  auto reserved = reserve_download(download_directory(), name, {".wkdownload"});
  if (!reserved) {
    // Set before the cancel below, which makes WebKit emit "failed": on_failed then leaves the
    // real reason on the bar instead of reporting a cancellation.
    job->failed = true;
    show_failure(download, *job, reserved.error().message);
    webkit_download_cancel(download);
    return TRUE;
  }
  job->reserved = std::move(*reserved);
  // The partial file is this download's own, created empty just now.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, job->reserved->part_path.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadJob* job = job_of(download);
  // Comes before the check below, so a reserved file is given up on every failure.
  if (job->reserved) discard_download(*job->reserved);
  if (job->failed) return;  // already reported (no file could be reserved)
  job->failed = true;
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  show_failure(download, *job, cancelled ? "the download was cancelled" : error->message);
}

void on_finished(WebKitDownload* download, gpointer) {
  DownloadJob* job = job_of(download);
  // WebKit emits "finished" after "failed" as well, so a failed job must stop here or its
  // discarded file would be completed.
  if (job->failed || !job->reserved) return;
  auto saved = complete_download(*job->reserved);
  if (!saved) {
    show_failure(download, *job, saved.error().message);
    return;
  }
  show_on_bar(download, "Saved " + *saved + " in " + job->reserved->directory, job->reserved->directory);
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  // The download owns its job, and the destroy callback deletes it with the download. It is
  // attached before the handlers are connected because they use it without a null check.
  g_object_set_data_full(G_OBJECT(download), kJobKey, new DownloadJob{},
                         [](gpointer data) { delete static_cast<DownloadJob*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

void on_show_folder(GtkButton*, gpointer data) {
  auto* bar = static_cast<DownloadBar*>(data);
  if (bar->folder.empty()) return;
  char* uri = g_filename_to_uri(bar->folder.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  if (auto started = spawn_detached("xdg-open", uri); !started) {
    gtk_label_set_text(GTK_LABEL(bar->label),
                       ("Could not open " + bar->folder + ": " + started.error().message).c_str());
  }
  g_free(uri);
}

// Only hides the bar. Its text and folder stay until the next report replaces them.
void on_dismiss(GtkButton*, gpointer data) {
  gtk_revealer_set_reveal_child(GTK_REVEALER(static_cast<DownloadBar*>(data)->revealer), FALSE);
}

}  // namespace

void save_downloads_of(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

GtkWidget* wrap_with_download_bar(WebKitWebView* view) {
  auto* bar = new DownloadBar{};
  // The view owns the bar's record, while the click handlers below receive the same plain pointer.
  g_object_set_data_full(G_OBJECT(view), kBarKey, bar,
                         [](gpointer data) { delete static_cast<DownloadBar*>(data); });

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(row, 8);
  gtk_widget_set_margin_end(row, 8);
  gtk_widget_set_margin_top(row, 4);
  gtk_widget_set_margin_bottom(row, 4);
  bar->label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(bar->label), 0);
  // A long message loses its middle, so its start and the end of the path stay readable and the
  // buttons keep their room.
  gtk_label_set_ellipsize(GTK_LABEL(bar->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_set_hexpand(bar->label, TRUE);
  bar->show_folder = gtk_button_new_with_label("Show in folder");
  gtk_widget_set_size_request(bar->show_folder, kShowFolderWidth, -1);
  GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_set_tooltip_text(dismiss, "Close");
  gtk_widget_set_size_request(dismiss, kDismissWidth, -1);
  g_signal_connect(bar->show_folder, "clicked", G_CALLBACK(on_show_folder), bar);
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), bar);
  gtk_box_append(GTK_BOX(row), bar->label);
  gtk_box_append(GTK_BOX(row), bar->show_folder);
  gtk_box_append(GTK_BOX(row), dismiss);

  // A new revealer keeps its child hidden until the first report reveals it.
  bar->revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(bar->revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_revealer_set_child(GTK_REVEALER(bar->revealer), row);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The view takes all spare height, so the bar gets only what it needs and the view shrinks while
  // it is open.
  gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(view));
  gtk_box_append(GTK_BOX(box), bar->revealer);
  return box;
}

}  // namespace qorva::platform::gtk
