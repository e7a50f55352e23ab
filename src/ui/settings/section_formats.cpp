// The output formats section (which formats a save writes, the PDF support link) and the output
// details dialog (per-format folders, the HTML style and font, the PDF page layout and font).
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/env.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/settings/settings_schema.h"
#include "core/update/pdf_support.h"
#include "ui/dialog_language.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/settings/settings_sections.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

// A PDF font offered by name: `label` is the text of the list item, `file` its data and the path
// that ends up in PDF_TTF_PATH.
struct CatalogueFont {
  const char* label;
  const char* file;
};
// Paths are written with forward slashes because font_label() compares against them after
// slashed(). Labels must differ from each other, since show_font() finds the item to select by its
// label.
constexpr CatalogueFont kPdfFonts[] = {
    {"游ゴシック Medium", "C:/Windows/Fonts/YuGothM.ttc"},
    {"游ゴシック Regular", "C:/Windows/Fonts/YuGothR.ttc"},
    {"メイリオ", "C:/Windows/Fonts/meiryo.ttc"},
    {"BIZ UDゴシック", "C:/Windows/Fonts/BIZ-UDGothicR.ttc"},
    {"游明朝", "C:/Windows/Fonts/yumin.ttf"},
    {"BIZ UD明朝", "C:/Windows/Fonts/BIZ-UDMinchoM.ttc"},
    {"MS ゴシック", "C:/Windows/Fonts/msgothic.ttc"},
    {"MS 明朝", "C:/Windows/Fonts/msmincho.ttc"},
};

// The order counts: it is the order of the check rows, of the joined setting and of the folder
// rows. "pdf" has to stay last, because the section puts the install link beside the last check
// row.
const char* const kFormats[] = {"html", "txt", "md", "pdf"};

// Builds the setting names: "html" gives HTML_SAVE_DIRECTORY and USE_HTML_SUBFOLDER.
std::string upper(const char* format) { return ascii_upper(format); }

std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

/// The catalogue label of a font file, or the path itself.
std::string font_label(const std::string& path) {
  // Case and slash direction do not matter: "c:\windows\fonts\MEIRYO.TTC" still finds
  // C:/Windows/Fonts/meiryo.ttc and gives its label.
  for (const auto& font : kPdfFonts)
    if (ascii_lower(slashed(path)) == ascii_lower(font.file)) return font.label;
  return path;
}

// Stages the checked formats in the order of kFormats, not of clicking. With html and pdf checked,
// `formats` is ["html","pdf"] and `joined` is "html,pdf".
void stage_formats(SettingsContext& ctx) {
  Json formats = Json::array();
  std::string joined;
  for (const char* name : kFormats) {
    if (!ctx.format_boxes.at(name)->isChecked()) continue;
    formats.push_back(name);
    joined += (joined.empty() ? "" : ",") + std::string(name);
  }
  // The config decides whether the setting is staged as a list or as one comma-separated string;
  // the environment below gets the string in both cases.
  ctx.stage("OUTPUT_FORMAT", ctx.config.stage_format_as_list ? formats : Json(joined));
  set_env("OUTPUT_FORMAT", joined);
  set_env("OUTPUT_FORMATS", joined);
}

// A check that throws counts as present, so the install link is offered only after a clear "no".
bool pdf_present(const SettingsContext& ctx) {
  try {
    return ctx.config.has_pdf_support_fn ? ctx.config.has_pdf_support_fn() : update::has_pdf_support();
  } catch (...) {
    log_swallowed_exception("PDF support check failed");
    return true;
  }
}

// Asks first, then runs the installer on a worker thread behind an endless progress window, and
// reports the result back on the GUI thread. `link` is hidden only on success, so a failed try can
// be repeated.
void install_pdf_support(SettingsContext& ctx, QWidget* link) {
  if (ctx.message(platform::MessageKind::ask_yes_no, t("app.name"), t("settings.pdf.install.confirm")) !=
      platform::MessageAnswer::yes)
    return;
  auto* progress = new QDialog(ctx.root, Qt::Dialog | Qt::WindowStaysOnTopHint);
  progress->setObjectName("pdfInstallProgress");
  progress->setAttribute(Qt::WA_DeleteOnClose);
  progress->setWindowModality(Qt::WindowModal);
  apply_theme(progress, window_theme_name(ctx.root));
  set_dialog_title(progress, t("settings.pdf.installing.title"));
  auto* layout = new QVBoxLayout(progress);
  auto* text = new QLabel(qt(t("settings.pdf.installing.message")), progress);
  text->setWordWrap(true);
  auto* bar = new QProgressBar(progress);
  // An empty range makes the bar run endlessly, as the installer reports no progress.
  bar->setRange(0, 0);
  bar->setFixedWidth(240);
  layout->addWidget(text);
  layout->addWidget(bar, 0, Qt::AlignCenter);
  progress->setFixedSize(360, 120);
  apply_floor_geometry(progress, "pdf_install_progress", 360, 120);
  progress->show();

  // The function is copied here and again into the worker's lambda, so the thread does not read
  // `ctx` while it runs.
  auto fn = ctx.config.install_pdf_support_fn ? ctx.config.install_pdf_support_fn
                                              : std::function<bool()>([] { return update::install_pdf_support(); });
  // Shared by the worker and the finished handler, which both outlive this function. The worker
  // writes it before `finished` is emitted and the handler reads it after, so it needs no lock.
  auto ok = std::make_shared<bool>(false);
  // An exception must not leave the thread function, as that would end the program; when one is
  // caught, `ok` stays false and the failure message is shown.
  QThread* worker = QThread::create([fn, ok] {
    try {
      *ok = fn();
    } catch (...) {
      log_swallowed_exception("PDF support installation failed");
    }
  });
  // The user may close the progress window, or the settings window, while the installation runs.
  // These pointers turn null when their widgets are deleted.
  QPointer<QWidget> guarded_link(link);
  QPointer<QDialog> guarded_progress(progress);
  SettingsContext* context = &ctx;
  QPointer<QWidget> root(ctx.root);
  QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // qApp as the receiver makes the handler run on the GUI thread, which it needs for touching
  // widgets. The root check comes before `context` is used: once the settings window is gone,
  // nothing is reported.
  QObject::connect(worker, &QThread::finished, qApp, [=] {
    if (guarded_progress) guarded_progress->close();
    if (!root) return;
    if (*ok && guarded_link) guarded_link->hide();
    context->message(*ok ? platform::MessageKind::info : platform::MessageKind::error, t("app.name"),
                     *ok ? t("settings.pdf.install.success") : update::pdf_install_failure_text(""));
  });
  worker->start();
}

}  // namespace

// Adds one check row per format, then the details button and, if needed, the install link, and
// returns the grid row as the rows left it. The handlers keep a reference to `ctx`, so it must
// outlive these widgets.
int build_output_formats_section(SettingsContext& ctx) {
  add_heading(ctx, "hdr_formats", "settings.output_formats.title", 10, 12);
  std::vector<std::string> chosen =
      normalized_formats(ctx.persisted.contains("OUTPUT_FORMAT") ? ctx.persisted["OUTPUT_FORMAT"] : Json());
  // No stored format, or none left after normalising, starts with html checked, as at least one
  // format has to be on.
  if (chosen.empty()) chosen = {"html"};
  for (const char* name : kFormats) {
    const std::string key = std::string("settings.output.format.") + (name == std::string("pdf") ? "pdf_note" : name);
    QCheckBox* box = add_check_row(ctx, std::string("cb_fmt_") + name, key);
    // Set before the toggled handler is connected, so filling in the stored choice stages nothing.
    box->setChecked(std::find(chosen.begin(), chosen.end(), name) != chosen.end());
    ctx.format_boxes[name] = box;
    // toggled comes after the box has changed, so `any` already counts the new state: unchecking
    // the only checked box arrives with `on` and `any` both false and is undone.
    QObject::connect(box, &QCheckBox::toggled, box, [&ctx, box](bool on) {
      const bool any =
          std::any_of(ctx.format_boxes.begin(), ctx.format_boxes.end(), [](auto& e) { return e.second->isChecked(); });
      if (!on && !any) {
        // Without the blocker, setChecked would enter this handler again and stage the formats.
        // Nothing needs staging here, because the choice is back to what it was.
        QSignalBlocker block(box);
        box->setChecked(true);
        QPointer<QWidget> root(ctx.root);
        // The warning opens from the event loop, after the toggle has been fully handled. With the
        // root as context, the timer is dropped if the window is destroyed first.
        QTimer::singleShot(10, ctx.root, [root] {
          show_warning_window(root, "output_formats_warning",
                              t("settings.output_formats.validation.cannot_remove_all"));
        });
        return;
      }
      stage_formats(ctx);
    });
  }

  auto* buttons = new QWidget(ctx.frm);
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(8, 0, 0, 0);
  auto* details = new QPushButton(buttons);
  ctx.name("btn_output_details", details);
  ctx.bind_text(details, "settings.output.details");
  details->setMinimumWidth(char_width(details, 14));
  details->setAutoDefault(false);
  line->addWidget(details);
  QObject::connect(details, &QPushButton::clicked, details, [&ctx] { open_output_details_dialog(ctx); });
  // Checked once, while the section is built; after that only a successful installation hides the
  // link.
  if (!pdf_present(ctx)) {
    auto* link = new QPushButton(buttons);
    ctx.name("link_pdf_install", link);
    ctx.bind_text(link, "settings.pdf.install_link");
    link->setFlat(true);
    link->setAutoDefault(false);
    set_text_role(link, "link");
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    line->addWidget(link);
    QObject::connect(link, &QPushButton::clicked, link, [&ctx, link] { install_pdf_support(ctx, link); });
  }
  ctx.grid->addWidget(buttons, ctx.row - 1, 1);  // beside the PDF box, the last row
  // The working copy that the details dialog is filled from and saves into, so reopening the
  // dialog shows values applied earlier in this settings window.
  ctx.pdf_settings = read_output_details(ctx.persisted);
  return ctx.row;
}

// ---- Output details dialog -------------------------------------------------------------------

namespace {

// Edits a copy of the output details: the fields are filled from ctx.pdf_settings, state()
// collects them, and save() writes them back once the numbers are valid. closeEvent() compares
// state() with the snapshot taken at the end of the constructor to decide whether to ask.
class OutputDetailsDialog : public QDialog {
 public:
  explicit OutputDetailsDialog(SettingsContext& ctx);
  Json state() const;
  // False means a number was refused; the dialog then stays open and nothing is stored.
  bool save();
  // Closes without the question. save() ends here too, since its values are stored by then and
  // would still differ from `opening_`.
  void discard() {
    closing_ = true;
    close();
  }

  /// Escape goes the way of the close box (asks when something changed).
  void reject() override { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* label(const std::string& key, QWidget* buddy = nullptr);
  QLabel* heading(const std::string& key);
  void separator();
  QLineEdit* number_entry(const std::string& key, const std::string& label_key);
  void fill_font_list();
  void show_font(const std::string& path);
  SettingsContext& ctx_;
  QGridLayout* grid_;
  // The next free grid row. The helpers that add a full line advance it, so the order of the calls
  // is the order on screen.
  int row_ = 0;
  // These maps, and `numbers_` below, are keyed by setting name, so state() can read the fields
  // back under the names they were filled from.
  std::map<std::string, QLineEdit*> folders_;
  std::map<std::string, QCheckBox*> subfolders_;
  QComboBox* style_;
  QComboBox* html_font_;
  QComboBox* page_size_;
  QCheckBox* landscape_;
  std::map<std::string, QLineEdit*> numbers_;
  QComboBox* pdf_font_;
  // The chosen font file; empty stands for the automatic choice. This is the value that is saved,
  // and the combo box only displays it.
  std::string ttf_path_;
  Json opening_;
  bool closing_ = false;
};

// Makes a label that follows the language. With a `buddy`, the label's text also becomes that
// field's accessible name and is renewed at each relabelling.
QLabel* OutputDetailsDialog::label(const std::string& key, QWidget* buddy) {
  auto* l = new QLabel(this);
  ctx_.bind_text(l, key);
  if (buddy) {
    l->setBuddy(buddy);
    QPointer<QWidget> b(buddy);
    ctx_.add_relabel(
        [l, b] {
          if (b) b->setAccessibleName(l->text());
        },
        this);
    // Runs the relabeler just added, to set the first name. It takes the last entry of the list,
    // so nothing may be registered in between.
    ctx_.relabelers.back()();
  }
  return l;
}

QLabel* OutputDetailsDialog::heading(const std::string& key) {
  QLabel* l = label(key);
  QFont font = l->font();
  font.setBold(true);
  l->setFont(font);
  grid_->addWidget(l, row_++, 0, 1, 4);
  return l;
}

void OutputDetailsDialog::separator() {
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid_->addWidget(line, row_++, 0, 1, 4);
}

// Adds one row with a label and a text field, named after its key: PDF_MARGIN_MM gives
// "entry_pdf_margin_mm". The field accepts free text; save() checks the numbers.
QLineEdit* OutputDetailsDialog::number_entry(const std::string& key, const std::string& label_key) {
  auto* entry = new QLineEdit(this);
  entry->setObjectName(qt("entry_" + ascii_lower(key)));
  entry->setFixedWidth(char_width(entry, 10));
  entry->setText(qt(ctx_.pdf_settings.value(key, std::string())));
  grid_->addWidget(label(label_key, entry), row_, 0);
  grid_->addWidget(entry, row_++, 1, Qt::AlignLeft);
  numbers_[key] = entry;
  return entry;
}

OutputDetailsDialog::OutputDetailsDialog(SettingsContext& ctx) : QDialog(ctx.root, Qt::Window), ctx_(ctx) {
  setObjectName("outputDetailsDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  apply_theme(this, window_theme_name(ctx.root));
  setWindowFlag(Qt::WindowStaysOnTopHint, get_dialog_topmost());
  register_dialog_root(this);
  ctx.add_relabel([this] { set_dialog_title(this, t("settings.output.details.title")); }, this);
  ctx.relabelers.back()();
  auto* outer = new QVBoxLayout(this);
  grid_ = new QGridLayout;
  grid_->setContentsMargins(16, 16, 16, 8);
  // The labels keep their own width and each field sits right beside its label; the extra width
  // goes to the folder entries (columns 0 and 1).
  grid_->setColumnStretch(1, 1);
  outer->addLayout(grid_);

  heading("settings.output.individual.header");
  // Each format takes two rows: the label with its subfolder box, then the folder with its two
  // buttons. After the heading in row 0, html fills rows 1 and 2, and pdf rows 7 and 8.
  for (const char* format : kFormats) {
    const std::string folder_key = upper(format) + "_SAVE_DIRECTORY";
    const std::string sub_key = "USE_" + upper(format) + "_SUBFOLDER";
    auto* entry = new QLineEdit(this);
    entry->setObjectName(qt("entry_" + ascii_lower(folder_key)));
    entry->setText(qt(ctx.pdf_settings.value(folder_key, std::string())));
    auto* sub = new QCheckBox(this);
    sub->setObjectName(qt("cb_" + ascii_lower(sub_key)));
    ctx.bind_text(sub, std::string("settings.output.subfolder.") + format);
    // A format without a stored value uses its subfolder.
    sub->setChecked(ctx.pdf_settings.value(sub_key, true));
    grid_->addWidget(label(std::string("settings.output.path.") + format, entry), row_, 0, 1, 2);
    grid_->addWidget(sub, row_++, 2, 1, 2);
    QPushButton* browse = make_browse_button(ctx, this);
    QPushButton* reset = make_reset_button(ctx, this);
    grid_->addWidget(entry, row_, 0, 1, 2);
    grid_->addWidget(browse, row_, 2);
    grid_->addWidget(reset, row_++, 3);
    // A cancelled choice gives no folder and leaves the entry as it is.
    connect(browse, &QPushButton::clicked, this, [this, entry] {
      if (auto folder = choose_folder_for(ctx_, trim(entry->text().toStdString()))) entry->setText(qt(*folder));
    });
    connect(reset, &QPushButton::clicked, entry, &QLineEdit::clear);
    folders_[folder_key] = entry;
    subfolders_[sub_key] = sub;
  }

  separator();
  heading("settings.output.html.header");
  style_ = new QComboBox(this);
  style_->setObjectName("html_style");
  style_->addItems({"simple", "modern"});
  style_->setCurrentText(qt(ctx.pdf_settings.value("HTML_STYLE", std::string("modern"))));
  grid_->addWidget(label("settings.html.style", style_), row_, 0);
  grid_->addWidget(style_, row_++, 1, Qt::AlignLeft);
  html_font_ = new QComboBox(this);
  html_font_->setObjectName("html_font_family");
  html_font_->setEditable(true);
  // A typed family name never becomes an item, so item 0 stays the reset item that the code below
  // relies on.
  html_font_->setInsertPolicy(QComboBox::NoInsert);
  html_font_->setMinimumWidth(char_width(html_font_, 28));
  // The reset item, added before the sorted families so that it keeps index 0. Its text comes from
  // the relabeler below.
  html_font_->addItem(QString());
  QStringList families = QFontDatabase().families();
  std::sort(families.begin(), families.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  html_font_->addItems(families);
  html_font_->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  html_font_->completer()->setFilterMode(Qt::MatchStartsWith);
  html_font_->setCurrentText(qt(ctx.pdf_settings.value("HTML_FONT_FAMILY", std::string())));
  ctx.add_relabel(
      [this] {
        // The reset item is the current item of an empty value: relabelling it must not fill the field.
        const QString typed =
            html_font_->currentText() == html_font_->itemText(0) ? QString() : html_font_->currentText();
        // Must follow the comparison above, which needs the item's text in the previous language
        // to recognise an untouched field.
        html_font_->setItemText(0, qt(t("settings.html.font_family.default")));
        html_font_->setEditText(typed);
        html_font_->lineEdit()->setPlaceholderText(qt(t("settings.html.font_family.placeholder")));
      },
      this);
  ctx.relabelers.back()();
  // activated comes only from the user's choice, not from the calls in this code. Choosing the
  // reset item empties the field, so the placeholder shows instead of the item's text.
  connect(html_font_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    if (index == 0) html_font_->setEditText(QString());
  });
  grid_->addWidget(label("settings.html.font_family", html_font_), row_, 0);
  grid_->addWidget(html_font_, row_++, 1, 1, 3, Qt::AlignLeft);

  separator();
  heading("settings.output.pdf.header");
  page_size_ = new QComboBox(this);
  page_size_->setObjectName("pdf_page_size");
  page_size_->addItems({"A4", "LETTER"});
  // The list cannot be typed into, so a stored text that is neither item leaves the first one, A4,
  // selected.
  page_size_->setCurrentText(qt(ctx.pdf_settings.value("PDF_PAGE_SIZE", std::string("A4"))));
  grid_->addWidget(label("settings.pdf.page_size", page_size_), row_, 0);
  grid_->addWidget(page_size_, row_++, 1, Qt::AlignLeft);
  landscape_ = new QCheckBox(this);
  landscape_->setObjectName("cb_pdf_landscape");
  ctx.bind_text(landscape_, "settings.pdf.landscape");
  // Kept as the text "1" or "0", unlike the subfolder boxes, which are stored as booleans.
  landscape_->setChecked(ctx.pdf_settings.value("PDF_LANDSCAPE", std::string("0")) == "1");
  grid_->addWidget(landscape_, row_++, 0, 1, 2);
  number_entry("PDF_MARGIN_MM", "settings.pdf.margin_mm");
  number_entry("PDF_BODY_FONT_SIZE", "settings.pdf.body_font_size");
  number_entry("PDF_TITLE_FONT_SIZE", "settings.pdf.title_font_size");
  number_entry("PDF_HEADER_FONT_SIZE", "settings.pdf.header_font_size");
  number_entry("PDF_LINE_SPACING_MM", "settings.pdf.line_spacing_mm");
  pdf_font_ = new QComboBox(this);
  pdf_font_->setObjectName("pdf_font");
  pdf_font_->setMinimumWidth(char_width(pdf_font_, 28));
  // Set before fill_font_list(), which ends by selecting the item for this path.
  ttf_path_ = ctx.pdf_settings.value("PDF_TTF_PATH", std::string());
  fill_font_list();
  // The first and last items carry translated text, so a language change rebuilds the whole list;
  // the choice survives in `ttf_path_`.
  ctx.add_relabel([this] { fill_font_list(); }, this);
  // The item's data tells what was picked: "auto" clears the path, "browse" opens a file chooser,
  // and anything else is itself the font's path.
  connect(pdf_font_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    const QString data = pdf_font_->itemData(index).toString();
    if (data == "auto") {
      ttf_path_.clear();
    } else if (data == "browse") {
      const std::string title = t("settings.browse_font_ttf_title");
      std::optional<std::string> chosen;
      if (ctx_.config.choose_font_file) {
        chosen = ctx_.config.choose_font_file(title, ttf_path_);
      } else {
        const QString file = QFileDialog::getOpenFileName(
            this, qt(title), qt(ttf_path_),
            qt(t("file_chooser.fonts") + " (*.ttf *.ttc *.otf);;" + t("file_chooser.all_files") + " (*.*)"));
        if (!file.isEmpty()) chosen = file.toStdString();
      }
      // Cancelling the chooser keeps the earlier font.
      if (chosen) ttf_path_ = *chosen;
    } else {
      ttf_path_ = data.toStdString();
    }
    // Moves the selection from the "browse" item to the font now in effect, also after a cancelled
    // choice.
    show_font(ttf_path_);
  });
  grid_->addWidget(label("settings.pdf.ttf_label", pdf_font_), row_, 0);
  grid_->addWidget(pdf_font_, row_++, 1, 1, 3, Qt::AlignLeft);

  auto* buttons = new QHBoxLayout;
  const auto [save, cancel] =
      add_detail_buttons(ctx, this, buttons, "settings.details.apply", "保存", "settings.details.close", "キャンセル");
  buttons->setContentsMargins(16, 0, 16, 0);
  outer->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  connect(cancel, &QPushButton::clicked, this, [this] { discard(); });
  // Taken after all fields are filled, because state() reads every one of them and any later
  // change would count as an edit.
  opening_ = state();
  // Gives the settings window a way to save this dialog; the callback's false reports a refused
  // number.
  ctx.add_child_dialog(this, [this] { return this->save(); });
  // By this signal the derived part of the dialog is already destroyed, so `this` serves only to
  // identify the entry to remove.
  connect(this, &QObject::destroyed, ctx.root, [&ctx, this] { ctx.remove_child_dialog(this); });
  enable_drag_move(this);
}

// Rebuilds the list with "auto" first and "browse" last. show_font() depends on both places: it
// selects index 0 for an empty path and inserts before the last item.
void OutputDetailsDialog::fill_font_list() {
  QSignalBlocker block(pdf_font_);
  pdf_font_->clear();
  pdf_font_->addItem(qt(t("settings.pdf.font.auto")), "auto");
  // Only fonts whose file exists on this machine are offered.
  for (const auto& font : kPdfFonts)
    if (QFileInfo::exists(font.file)) pdf_font_->addItem(qt(font.label), qt(font.file));
  pdf_font_->addItem(qt(t("settings.pdf.font.custom")), "browse");
  show_font(ttf_path_);
}

// Selects the item for `path` and adds one if there is none. With auto, two fonts and browse
// (indexes 0 to 3), a new path goes in at 3 and browse moves to 4. A catalogue font whose file is
// missing is added the same way, under its label.
void OutputDetailsDialog::show_font(const std::string& path) {
  QSignalBlocker block(pdf_font_);
  if (path.empty()) {
    pdf_font_->setCurrentIndex(0);
    return;
  }
  const QString label = qt(font_label(path));
  int index = pdf_font_->findText(label);
  if (index < 0) {
    // A file outside the catalogue shows as its path, in an item of its own before "browse".
    index = pdf_font_->count() - 1;
    pdf_font_->insertItem(index, label, qt(path));
  }
  pdf_font_->setCurrentIndex(index);
}

// Collects the fields as they would be saved. Texts are trimmed, so blanks typed around a value do
// not count as a change when closeEvent() compares.
Json OutputDetailsDialog::state() const {
  Json state = Json::object();
  for (const char* format : kFormats) {
    const std::string folder_key = upper(format) + "_SAVE_DIRECTORY";
    const std::string sub_key = "USE_" + upper(format) + "_SUBFOLDER";
    state[folder_key] = trim(folders_.at(folder_key)->text().toStdString());
    state[sub_key] = subfolders_.at(sub_key)->isChecked();
  }
  state["HTML_STYLE"] = style_->currentText() == "simple" ? "simple" : "modern";
  const QString family = html_font_->currentText();
  // The reset item's text means no choice and is saved as empty, so its translated wording never
  // reaches the setting. A typed name is limited to 256.
  state["HTML_FONT_FAMILY"] = family == html_font_->itemText(0) ? "" : utf8_truncate(trim(family.toStdString()), 256);
  const std::string page = ascii_upper(page_size_->currentText().toStdString());
  state["PDF_PAGE_SIZE"] = page.empty() ? "A4" : page;
  state["PDF_LANDSCAPE"] = landscape_->isChecked() ? "1" : "0";
  for (const auto& [key, entry] : numbers_) state[key] = trim(entry->text().toStdString());
  state["PDF_TTF_PATH"] = ttf_path_;
  return state;
}

// Stores the details in the working copy and the environment, then closes. The numbers are checked
// before anything is written, so a refusal leaves both untouched.
bool OutputDetailsDialog::save() {
  const Json collected = state();
  if (!output_numbers_valid(collected)) {
    ctx_.message(platform::MessageKind::warning, t("app.name"), t("settings.invalid_number"));
    return false;
  }
  // `collected` is const and cannot gain entries here, so state() has to supply a value for each
  // of these keys.
  for (const std::string& key : output_detail_keys()) ctx_.pdf_settings[key] = collected[key];
  // These keys must hold strings in state(), as get<std::string>() throws on other types; the
  // boolean subfolder flags are not among them.
  for (const char* key :
       {"HTML_STYLE", "HTML_FONT_FAMILY", "PDF_PAGE_SIZE", "PDF_LANDSCAPE", "PDF_MARGIN_MM", "PDF_BODY_FONT_SIZE",
        "PDF_TITLE_FONT_SIZE", "PDF_HEADER_FONT_SIZE", "PDF_LINE_SPACING_MM", "PDF_TTF_PATH"})
    set_env(key, collected[key].get<std::string>());
  ctx_.dirty = true;
  discard();
  return true;
}

// Closes at once when discard() asked for it or nothing differs from the opening state. Otherwise
// the close is refused and the user is asked; the answer comes back through save() or discard(),
// which close the dialog again with `closing_` set.
void OutputDetailsDialog::closeEvent(QCloseEvent* event) {
  if (closing_ || state() == opening_) {
    ctx_.remove_child_dialog(this);
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
  ask_to_save_details(
      ctx_, this, t("settings.output.details.title"), [this] { save(); }, [this] { discard(); });
}

}  // namespace

// Keeps to one details dialog per settings window: a visible one is brought to the front and
// returned. A new one deletes itself on closing, so callers should not hold on to the pointer.
QWidget* open_output_details_dialog(SettingsContext& ctx) {
  if (QWidget* open = ctx.root->findChild<QWidget*>("outputDetailsDialog"); open && open->isVisible()) {
    force_dialog_initial_front(open);
    return open;
  }
  auto* dialog = new OutputDetailsDialog(ctx);
  int height = 600;
  // At most 600, or 85% of a low work area: a height of 680 gives 578, and 1080 gives 918, cut to
  // 600.
  if (auto area = primary_work_area()) height = std::min(600, static_cast<int>(area->h * 0.85));
  dialog->adjustSize();
  // The content wins over that limit: the size is fixed, so a height below the size hint would cut
  // rows off with no way to enlarge the window.
  const int h = std::max(height, dialog->sizeHint().height());
  dialog->setFixedSize(720, h);
  apply_floor_geometry(dialog, "output_details_dialog", 720, h);
  show_dialog_window(dialog);
  set_window_icon_delayed(dialog);
  return dialog;
}

}  // namespace quillet::ui
