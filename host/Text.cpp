// Text for hosts' messages: a name in quotes.
#include "host/Text.h"

namespace appcore {
namespace host {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace host
}  // namespace appcore
