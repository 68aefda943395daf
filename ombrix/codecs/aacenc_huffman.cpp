// Spectral Huffman coding: codeword indices, sign bits and escape sequences of the eleven books,
// and the choice of the cheapest book for a band.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "ombrix/codecs/aacenc_parts.h"

namespace ombrix::codecs::aac {
namespace {

// Codeword index of one tuple starting at v; the escape book codes magnitudes of 16 and more as 16.
int tuple_index(const SpectrumBook& b, const int* v) {
    int index = 0;
    if (b.is_signed) {
        const int mod = 2 * b.lav + 1;
        for (int i = 0; i < b.dim; ++i) index = index * mod + v[i] + b.lav;
    } else {
        const int mod = b.lav + 1;
        for (int i = 0; i < b.dim; ++i) index = index * mod + std::min(std::abs(v[i]), b.lav);
    }
    return index;
}

// The largest magnitude a book can carry at all (the escape book reaches it through escapes).
int book_limit(const SpectrumBook& b, int book) { return book == ESC_BOOK ? MAX_QUANT : b.lav; }

}  // namespace

int escape_bits(int m) {
    const int n = std::bit_width(static_cast<unsigned>(m)) - 1 - 4;
    return 2 * n + 5;
}

int spectral_bits(int book, std::span<const int> q) {
    const SpectrumBook& b = spectrum_book(book);
    const int limit = book_limit(b, book);
    int bits = 0;
    for (std::size_t k = 0; k < q.size(); k += b.dim) {
        for (int i = 0; i < b.dim; ++i) {
            const int m = std::abs(q[k + i]);
            if (m > limit) return -1;
            if (!b.is_signed && m != 0) ++bits;
            if (book == ESC_BOOK && m >= 16) bits += escape_bits(m);
        }
        bits += b.codes[tuple_index(b, &q[k])].len;
    }
    return bits;
}

void write_spectral(BitWriter& bw, int book, std::span<const int> q) {
    const SpectrumBook& b = spectrum_book(book);
    for (std::size_t k = 0; k < q.size(); k += b.dim) {
        const HuffCode& c = b.codes[tuple_index(b, &q[k])];
        bw.put(c.code, c.len);
        if (b.is_signed) continue;
        for (int i = 0; i < b.dim; ++i)
            if (q[k + i] != 0) bw.put(q[k + i] < 0 ? 1 : 0, 1);
        if (book != ESC_BOOK) continue;
        for (int i = 0; i < b.dim; ++i) {
            const int m = std::abs(q[k + i]);
            if (m < 16) continue;
            const int n = std::bit_width(static_cast<unsigned>(m)) - 1 - 4;
            bw.put((1u << n) - 1, n);  // n ones
            bw.put(0, 1);
            bw.put(static_cast<uint32_t>(m - (1 << (n + 4))), n + 4);
        }
    }
}

BookChoice best_book(std::span<const int> q) {
    int max_abs = 0;
    for (int v : q) max_abs = std::max(max_abs, std::abs(v));
    if (max_abs == 0) return {0, 0};
    // Books come in pairs of equal range; the smallest fitting pair and the next are the
    // candidates worth counting (a wider book rarely wins on bands this small).
    int first;
    if (max_abs <= 1)
        first = 1;
    else if (max_abs <= 2)
        first = 3;
    else if (max_abs <= 4)
        first = 5;
    else if (max_abs <= 7)
        first = 7;
    else if (max_abs <= 12)
        first = 9;
    else
        return {ESC_BOOK, spectral_bits(ESC_BOOK, q)};
    BookChoice best{0, 0};
    const int last = std::min(first + 3, ESC_BOOK);
    for (int book = first; book <= last; ++book) {
        const int bits = spectral_bits(book, q);
        if (bits >= 0 && (best.book == 0 || bits < best.bits)) best = {book, bits};
    }
    return best;
}

}  // namespace ombrix::codecs::aac
