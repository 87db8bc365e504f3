// The listing page of a folder without a default document: the folder's
// entries are collected into a compact text and handed to the server's own
// listing page (the path "/dir/" of its web interface), whose answer is
// passed on to the client.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The entries of Folder (ending with '/') whose names do not begin with
// '.', in the order the folder search finds them, each as "d" (a folder)
// or "f", ',', the name, ',', the modification time in Unix seconds, ',',
// the size in bytes, ';'. '' when the folder cannot be searched.
std::string DirectoryEntryList(std::string_view folder);

// The listing page's answer (head and body) for Folder, requested as
// DirURL (ending with '/') on ServerHost: the request
//   <base>/dir/?lang=en&dir_name=..&server_host=..&dir_content=..[&ExtraQuery]
// (the values URL-encoded, dir_name without DirURL's last character) is
// fetched from GetServerBaseURL. The client's Basic credentials of Header
// go along as the address's user information, but only over https or to
// a loopback host, never in the clear across the network. With chunked
// encoding on, the answer's first "Transfer-Encoding: " line is removed.
// '' when the fetch failed. Spare is not used.
std::string BuildDirectoryListing(std::string& header, std::string_view spare,
                                  std::string_view folder, std::string_view dirURL,
                                  std::string_view extraQuery, std::string_view serverHost,
                                  bool isSSL);

// "https://" (IsSSL) or "http://", UserInfo, the host (DEFAULTHOST of the
// web settings, else the server's host name), ':' and the web interface's
// HTTPS or HTTP port.
std::string GetServerBaseURL(bool isSSL, std::string_view userInfo);

}  // namespace corvane
