/*
 * Looks up texts by language and key, and decides which language applies. A lookup without an
 * explicit language goes through get_lang, which takes the thread's scoped language first, then
 * the override, the persisted choice, the environment and finally the default. When the decided
 * language differs from the last one reported, the listeners are told during that same call. Texts
 * and language settings have separate locks, and neither is held while a provider or listener
 * runs, because those may call back in here.
 */
#include "core/i18n/i18n.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/text.h"
#include "core/log/logger.h"

namespace quillet {

namespace {

constexpr const char* kDefaultLang = "ja";

struct TableState {
  std::shared_mutex mutex;
  TranslationTable table;
};

// Built on first use, so a static initialiser in another source file can already register texts.
TableState& table_state() {
  static TableState state;
  return state;
}

struct LangState {
  std::mutex mutex;
  PersistedLanguageProvider persisted;
  std::optional<std::string> override_lang;
  std::optional<std::string> last_reported;
  std::vector<std::pair<int, LangListener>> listeners;
  int next_id = 1;
};

LangState& lang_state() {
  static LangState state;
  return state;
}

bool is_supported(const std::string& lang) { return lang == "ja" || lang == "en"; }

using PlainListener = void (*)(const std::string&);

// std::function has no equality of its own, so only plain functions can be compared. Lambdas and
// other callables never match, and each registration of one counts as new.
bool same_plain_function(const LangListener& a, const LangListener& b) {
  const auto* pa = a.target<PlainListener>();
  const auto* pb = b.target<PlainListener>();
  return pa && pb && *pa == *pb;
}

thread_local std::optional<std::string> scoped_language;

std::string persisted_language() {
  // The provider (the settings store) may itself look texts up, for example while logging; such a
  // nested lookup must not ask it again.
  static thread_local bool reading = false;
  // An empty result is not a supported language, so the nested lookup goes on to the default or
  // the environment.
  if (reading) return {};
  struct Guard {
    Guard() { reading = true; }
    ~Guard() { reading = false; }
  } guard;
  try {
    // Called through a copy, since the provider may come back to lang_state() and the mutex is not
    // recursive.
    PersistedLanguageProvider provider;
    {
      std::lock_guard lock(lang_state().mutex);
      provider = lang_state().persisted;
    }
    if (!provider) return {};
    if (const std::optional<std::string> stored = provider()) return ascii_lower(trim(*stored));
  } catch (...) {
    log_swallowed_exception_once("i18n.load_settings", "Failed to read the persisted language");
  }
  return {};
}

// With no override and nothing persisted, LANGUAGE="en_US.UTF-8" gives "en"; "fr" replaces the
// candidate but is unsupported, so the result is "ja". An override skips both the persisted value
// and the environment.
std::string decide_language() {
  std::optional<std::string> override_lang;
  {
    std::lock_guard lock(lang_state().mutex);
    override_lang = lang_state().override_lang;
  }
  std::string candidate = kDefaultLang;
  if (override_lang) {
    candidate = *override_lang;
  } else {
    const std::string persisted = persisted_language();
    if (is_supported(persisted)) candidate = persisted;
    // A persisted "en" is a deliberate choice; only the Japanese default yields to the environment.
    if (candidate == "ja") {
      const auto env = get_env("LANGUAGE");
      if (env && !env->empty()) candidate = language_part(*env);
    }
  }
  return is_supported(candidate) ? candidate : kDefaultLang;
}

// Listeners run outside the lock so that they may look texts up or change listeners themselves.
void notify_if_changed(const std::string& lang) {
  std::vector<std::pair<int, LangListener>> listeners;
  {
    std::lock_guard lock(lang_state().mutex);
    // Nothing is reported at first, so the first call notifies too. Recording the language before
    // the listeners run stops a listener that looks up a text from starting another round.
    if (lang_state().last_reported == lang) return;
    lang_state().last_reported = lang;
    // A listener removed by another thread after this copy can still get this one call.
    listeners = lang_state().listeners;
  }
  for (const auto& [id, listener] : listeners) {
    try {
      listener(lang);
    } catch (...) {
      log_swallowed_exception("Language listener failed", {{"listener", id}, {"lang", lang}});
    }
  }
}

}  // namespace

void register_translations(const TranslationTable& table) {
  auto& state = table_state();
  std::unique_lock lock(state.mutex);
  for (const auto& [lang, entries] : table) {
    // Tables merge key by key: a later registration replaces the texts it repeats and leaves the
    // others.
    auto& target = state.table[ascii_lower(lang)];
    for (const auto& [key, text] : entries) target[key] = text;
  }
}

bool translations_empty() {
  auto& state = table_state();
  std::shared_lock lock(state.mutex);
  for (const auto& [lang, entries] : state.table)
    if (!entries.empty()) return false;
  return true;
}

TranslationTable registered_translations() {
  auto& state = table_state();
  std::shared_lock lock(state.mutex);
  return state.table;
}

std::string t(const std::string& key, const std::optional<std::string>& default_text,
              const std::optional<std::string>& lang) {
  // get_lang must finish before the table lock is taken: it can run listeners that look up or
  // register texts, and a thread may not lock a shared_mutex it already holds.
  const std::string code = lang ? ascii_lower(*lang) : get_lang();
  auto& state = table_state();
  std::shared_lock lock(state.mutex);
  auto table = state.table.find(code);
  // The fallback is for a whole table. A key missing from a filled "en" table gives the default
  // text or the key, not the Japanese text.
  if (table == state.table.end() || table->second.empty()) table = state.table.find(kDefaultLang);
  if (table != state.table.end()) {
    auto entry = table->second.find(key);
    if (entry != table->second.end()) return entry->second;
  }
  return default_text ? *default_text : key;
}

// Scans once from left to right and does not rescan inserted values, so braces inside a value stay
// as they are. With n = 3, "{a{n}}" becomes "{a3}": the name "a{n" holds a brace, so the first "{"
// is kept and the search resumes behind it.
std::string fill_placeholders(std::string text, const Json& values) {
  if (!values.is_object()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    auto it = values.find(name);
    if (name.find('{') != std::string::npos || it == values.end()) {
      // Not a known placeholder: keep the brace and look for the next one right after it.
      out.append(text, pos, open + 1 - pos);
      pos = open + 1;
      continue;
    }
    out.append(text, pos, open - pos);
    out += it->is_string() ? it->get<std::string>() : it->dump();
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string language_part(std::string_view code) {
  // "-" and "_" separate region codes; ":" (a list), "." (a charset) and "@" (a modifier) also end
  // the language in POSIX locale names such as "ja_JP.UTF-8" or "en:ja".
  const std::size_t end = code.find_first_of("-_:.@");
  return ascii_lower(trim(code.substr(0, end)));
}

std::string get_lang() {
  // A scoped language is returned without notifying, so a temporary switch on one thread does not
  // reach the listeners.
  if (scoped_language) return *scoped_language;
  std::string lang = decide_language();
  notify_if_changed(lang);
  return lang;
}

// The previous value is saved before the body replaces it, so scopes nest; they must end in
// reverse order on the thread that opened them.
ScopedLanguage::ScopedLanguage(std::string lang) : previous_(std::move(scoped_language)) {
  scoped_language = std::move(lang);
}

ScopedLanguage::~ScopedLanguage() { scoped_language = std::move(previous_); }

void set_persisted_language_provider(PersistedLanguageProvider provider) {
  std::lock_guard lock(lang_state().mutex);
  lang_state().persisted = std::move(provider);
}

// An absent or unsupported code clears the override, so "fr" has the same effect as no code.
void set_lang_override(const std::optional<std::string>& code) {
  std::optional<std::string> next;
  if (code) {
    std::string lang = language_part(*code);
    if (is_supported(lang)) next = std::move(lang);
  }
  {
    std::lock_guard lock(lang_state().mutex);
    lang_state().override_lang = next;
  }
  // Called for its side effect of notifying listeners, and only after the lock is released,
  // because it takes the same mutex.
  get_lang();
}

int add_lang_listener(LangListener listener) {
  // Ids start at 1, so 0 can stand for no registration.
  if (!listener) return 0;
  auto& state = lang_state();
  std::lock_guard lock(state.mutex);
  // A plain function registered twice shares one id, and a single removal ends both.
  for (const auto& [id, existing] : state.listeners)
    if (same_plain_function(existing, listener)) return id;
  const int id = state.next_id++;
  state.listeners.emplace_back(id, std::move(listener));
  return id;
}

void remove_lang_listener(int id) {
  auto& state = lang_state();
  std::lock_guard lock(state.mutex);
  std::erase_if(state.listeners, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace quillet
