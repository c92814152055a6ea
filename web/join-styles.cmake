# Build step: copies a page and puts its style sheets into its one inline style element.
# The page names them on a line of its own inside that element:
#   /* @styles lib/page.css pet/pet.css */
# (paths relative to the page's folder); the line is replaced by the sheets' text, in
# that order, so the page keeps one style element under one nonce. A page without
# such a line is copied as it is.
#   cmake -DPAGE=web/index.html -DOUT=build/dist/index.html -P join-styles.cmake
if(NOT PAGE OR NOT OUT)
  message(FATAL_ERROR "join-styles: PAGE and OUT are needed")
endif()
get_filename_component(page_dir "${PAGE}" DIRECTORY)
file(READ "${PAGE}" page)

string(REGEX MATCHALL "/\\* @styles [^*]*\\*/" markers "${page}")
list(LENGTH markers marker_count)
if(marker_count GREATER 1)
  message(FATAL_ERROR "join-styles: ${PAGE} names its style sheets more than once")
endif()

if(marker_count EQUAL 1)
  list(GET markers 0 marker)
  string(REGEX REPLACE "^/\\* @styles (.*) \\*/$" "\\1" names "${marker}")
  string(STRIP "${names}" names)
  string(REGEX REPLACE "[ \t\n]+" ";" names "${names}")
  set(sheets "")
  foreach(name IN LISTS names)
    if(NOT EXISTS "${page_dir}/${name}")
      message(FATAL_ERROR "join-styles: ${PAGE} names ${name}, which is not there")
    endif()
    file(READ "${page_dir}/${name}" sheet)
    if(NOT sheets STREQUAL "")
      string(APPEND sheets "\n")
    endif()
    string(APPEND sheets "${sheet}")
  endforeach()
  # The sheets end with a newline each; the marker's own line break stays after them.
  string(REGEX REPLACE "\n$" "" sheets "${sheets}")
  string(FIND "${page}" "${marker}" at)
  string(LENGTH "${marker}" marker_length)
  string(SUBSTRING "${page}" 0 ${at} before)
  math(EXPR after_at "${at} + ${marker_length}")
  string(SUBSTRING "${page}" ${after_at} -1 after)
  set(page "${before}${sheets}${after}")
endif()

# Written only when different, so that an unchanged page does not re-embed everything.
file(WRITE "${OUT}.part" "${page}")
file(COPY_FILE "${OUT}.part" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.part")
