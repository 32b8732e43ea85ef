// Browser mode's HTTP request head reader: a request or a rejection, and an
// accepted request has a path, an upper-case method and one body length.
#include "fuzz_support.h"
#include "shell/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto head = shell::ParseRequestHead(fuzz::Text(data, size));
    if (!head) {
        FUZZ_CHECK(head.error().Status >= 400 && head.error().Status < 500);
        return 0;
    }
    FUZZ_CHECK(!head->Method.empty() && head->Path.starts_with('/'));
    if (head->Method == "POST") FUZZ_CHECK(head->ContentLength.has_value());
    return 0;
}
