// The single translation unit that holds the compiled bodies of Asio, its SSL layer, Beast and
// Boost.URL; every other file includes only their declarations.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/url/src.hpp>
