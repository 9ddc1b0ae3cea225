# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the measuring scripts: print_table reads tab-separated rows on
# standard input, the first being the heading, and prints them in aligned
# columns (the first left-aligned, the others right-aligned) with a rule under
# the heading.
print_table() {
  awk -F'\t' '
    { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR; nf = NF }
    END {
      for (r = 1; r <= n; r++) {
        line = ""
        for (i = 1; i <= nf; i++) line = line sprintf(i == 1 ? "%-*s" : "  %*s", w[i], cell[r, i])
        print line
        if (r == 1) { s = ""; for (i = 1; i <= length(line); i++) s = s "-"; print s }
      }
    }'
}
