// Developer tool: writes a synthetic conversation of N messages as JSON (the benchmarks' generator),
// so other converters can be measured on the same content.
//   quillet_generate_conversation N > conversation.json
#include <cstdlib>
#include <iostream>

#include "../bench/conversation_generator.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) {
    std::cerr << "usage: quillet_generate_conversation N\n";
    return 2;
  }
  const auto messages = quillet::bench::generate_conversation(static_cast<std::size_t>(std::atoi(argv[1])));
  quillet::Json doc{{"title", "Benchmark conversation"},
                    {"url", "https://gemini.google.com/app/0123456789abcdef"},
                    {"timestamp", "2026-12-15 10:00:00"},
                    {"messages", quillet::to_json(messages)}};
  std::cout << doc.dump(1) << "\n";
  return 0;
}
