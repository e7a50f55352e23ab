#include "core/update/pdf_support.h"

namespace quillet::update {

// This build links the PDF renderer into the program, so the component is always present.
bool has_pdf_support() { return true; }

bool install_pdf_support(const platform::MessageBoxOperation& /*owner_box*/) { return has_pdf_support(); }

}  // namespace quillet::update
