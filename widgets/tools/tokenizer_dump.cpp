// Parses every file given with each device encoding, three buffer sizes and three ways of
// cutting the input into pieces, and writes the documents and parse flags to stdout, so that two
// versions of the tokenizer can be compared byte for byte (widgets/tools/tokenizer_equivalence.sh).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DoxTokenizer.h"
#include "LinkedHost.h"
#include "dox.h"
int main(int argc, char** argv) {
  pelk::LinkedHost helper;
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (uint16_t enc : {0, 252, 253, 254}) {
      for (uint32_t size : {18u, 200u, 65536u}) {
        DoxDoc doc{};
        Dox_Resize(&doc, size, TRUE);
        Charset_Init(&doc.conv, enc);
        for (int chunk : {0, 1, 7}) {
          DoxTokenizer tok;
          DoxTok_Begin(&tok, &doc);
          if (chunk == 0) {
            DoxTok_Feed(&tok, reinterpret_cast<const uint8_t*>(in.data()),
                        static_cast<int>(in.size()));
          } else {
            for (size_t k = 0; k < in.size(); k += static_cast<size_t>(chunk))
              DoxTok_Feed(
                  &tok, reinterpret_cast<const uint8_t*>(in.data()) + k,
                  static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), in.size() - k)));
          }
          DoxTok_Finish(&tok);
          printf("%s %u %u %d flags=%u len=%u:", argv[i], enc, size, chunk, doc.dwParseFlags,
                 doc.nUsed);
          fwrite(doc.pText, 1, doc.nUsed, stdout);
          printf("\n");
        }
        Dox_Free(&doc);
      }
    }
  }
  return 0;
}
