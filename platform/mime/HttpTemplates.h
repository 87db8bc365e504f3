// The fixed response texts of the web server: the head of a successful
// response up to its content type, and the whole "document moved" answer
// with its small HTML page. Each "%s" is filled in order by FillTemplate.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

// Arguments: the HTTP version and the date. The content type and its line
// end follow it.
inline constexpr std::string_view kHTTPSuccessHead =
    "%s 200 OK\r\nServer: Corvane/10.0.3\r\nDate: %s\r\nContent-Type: ";

// Arguments: the HTTP version, the date and the target.
inline constexpr std::string_view kHTTPDocumentMoved =
    "%s 302 Document Moved\r\nServer: Corvane/10.0.3\r\nDate: %s\r\nLocation: %s\r\n"
    "Content-Type: text/html\r\n\r\n"
    "<html><head><title>302 Document Moved</title></head><body>"
    "<table width=\"400\" border=\"0\" cellspacing=\"0\" cellpadding=\"3\">"
    "<tr><td><h2>Page cannot be displayed</h2></td></tr>"
    "<tr><td>Document Moved Temporarily.</td></tr>"
    "<tr><td><hr>Corvane<br>302 Document Moved Temporarily</td></tr>"
    "</table></body></html>";

// Template with each "%s" replaced by the next of Args, in order; a "%s"
// without an argument left becomes empty, other '%' characters stay.
std::string FillTemplate(std::string_view templ, std::initializer_list<std::string_view> args);

}  // namespace corvane
