/*
 * Splits the command line into what this program handles itself and what nccopy must see.
 * ParseOptions walks the words once and fills two results side by side: the parsed settings, and
 * the forwarded words with -j and -B cut out. Anything it does not handle sets delegate but does
 * not stop the parsing, so the forwarded list is complete either way.
 */
#include "Options.h"

#include <cstring>

namespace mvcopy {
namespace {

// nccopy's options that take a value (its getopt string, less d, which is ours).
constexpr const char* kNccopyWithValue = "kcvVgGmheFLMQ";

bool ParseInt(const std::string& text, int lo, int hi, int& out) {
    // Nine digits at most keep v within int: 999999999 is below 2147483647. On failure out keeps
    // its old value.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// A byte count with an optional binary suffix (k, m, g), at least 1 MiB.
bool ParseBytes(const std::string& text, unsigned long long& out) {
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            default:
                break;
        }
        // For "64m" this leaves "64" with a shift of 20, so the result is 64 << 20 = 67108864
        // bytes.
        if (shift != 0) digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12) return false;
    unsigned long long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long long>(c - '0');
    }
    v <<= shift;
    // The limits apply after the shift: "512k" is 524288 bytes and is refused, while "1024k" is
    // exactly the minimum.
    if (v < (1ULL << 20) || v > (1ULL << 50)) return false;
    out = v;
    return true;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" has fewer than two characters and so counts as an operand, as does every word
        // after "--".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            o.forwarded.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            o.forwarded.push_back(a);
            continue;
        }
        // One word of clustered options; -j and its value are cut out of it.
        std::string kept = "-";
        bool valueInNext = false;
        for (std::size_t k = 1; k < a.size(); ++k) {
            const char c = a[k];
            const bool ours = c == 'd' || c == 'j' || c == 'B';
            if (ours || std::strchr(kNccopyWithValue, c) != nullptr) {
                std::string value;
                // The rest of the word is the value if there is any, otherwise the next word is.
                // In "-sd9" the s sets shuffle, then d takes "9".
                if (k + 1 < a.size()) {
                    value = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[i + 1];
                    valueInNext = true;
                } else {
                    o.delegate = true;  // nccopy reports the missing value
                }
                if (c == 'j' || c == 'B') {
                    // Steps over the value's own word, and clearing the flag below keeps the end
                    // of the loop from forwarding it. "-sj4" is forwarded as "-s", and "-j 4"
                    // leaves nothing to forward.
                    if (valueInNext) ++i;
                    if (c == 'j' && !ParseInt(value, 1, 4096, o.threads)) {
                        o.error = "invalid thread count for -j: '" + value + "'";
                    }
                    if (c == 'B' && !ParseBytes(value, o.budget)) {
                        o.error = "invalid byte budget for -B: '" + value + "'";
                    }
                    valueInNext = false;
                } else {
                    if (c == 'd') {
                        // A level that does not parse leaves o.level alone and passes the command
                        // on, so the complaint is nccopy's to make.
                        if (!ParseInt(value, 0, 9, o.level)) o.delegate = true;
                    } else {
                        o.delegate = true;
                    }
                    kept += c;
                    if (!valueInNext) kept += value;
                }
                // The value used up the rest of the word, so no flags are left in it.
                break;
            }
            // Any flag but -s, known to nccopy or not, is nccopy's to handle.
            if (c == 's') {
                o.shuffle = true;
            } else {
                o.delegate = true;
            }
            kept += c;
        }
        if (kept.size() > 1) o.forwarded.push_back(kept);
        // A value given as a separate word is forwarded as one too, and the increment keeps it
        // from being read as an operand.
        if (valueInNext) o.forwarded.push_back(args[++i]);
    }
    // Without -d nccopy keeps each variable's own compression: not ours.
    if (operands.size() != 2 || o.level < 0) {
        o.delegate = true;
    } else {
        o.input = operands[0];
        o.output = operands[1];
    }
    return o;
}

}  // namespace mvcopy
