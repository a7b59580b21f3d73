# Doxygen input filter for the public headers. A field line that declares
# several names with one trailing comment, as in
#   double x, y, z;  ///< position in object space
# documents each of them; Doxygen would give the comment to the last name
# only. Each name gets its own declaration and comment, on the same line so
# that warnings keep their line numbers. The comment each header opens with
# (its conventions, before #pragma once) becomes the file's documentation.
# Every other line passes unchanged.
FNR == 1 { opening = 1 }
opening && /^\/\// {
  text = substr($0, 3)
  if (FNR == 1) {
    name = FILENAME
    sub(/.*\//, "", name)
    text = " \\file " name text
  }
  print "///" text
  next
}
{ opening = 0 }
{
  line = $0
  semi = index(line, ";")
  if (semi > 0) {
    decl = substr(line, 1, semi - 1)
    rest = substr(line, semi + 1)
    first = decl
    more = gsub(/[ \t]*,[ \t]*[A-Za-z_][A-Za-z0-9_]*/, "", first)
    if (more > 0 && first ~ /^[ \t]*[A-Za-z_][A-Za-z0-9_:<>]*[ \t*]+[A-Za-z_][A-Za-z0-9_]*$/ &&
        rest ~ /^[ \t]*(\/\/\/<.*)?$/) {
      doc = ""
      at = index(rest, "///<")
      if (at > 0) doc = substr(rest, at + 4)
      gsub(/\*\//, "* /", doc)
      n = split(decl, names, ",")
      match(names[1], /[A-Za-z_][A-Za-z0-9_]*[ \t]*$/)
      type = substr(names[1], 1, RSTART - 1)
      names[1] = substr(names[1], RSTART)
      out = ""
      for (i = 1; i <= n; ++i) {
        name = names[i]
        gsub(/[ \t]/, "", name)
        out = out type name ";"
        if (doc != "") out = out " /**<" doc " */"
        if (i < n) out = out " "
      }
      print out
      next
    }
  }
  print
}
