// SPDX-License-Identifier: MIT
// How the libraries built on the toolkit (cmxdraw, the module, the vector
// library itself for the kernel) call its C functions so that no function
// of the application can take their place.
//
// A call from one shared library to a function of another goes through the
// dynamic linker's global search, which starts at the program: a program
// that defines a function of its own named vectorInit or kernelAlloc (for
// whatever purpose) would be called instead of the toolkit's, and symbol
// versions do not stop it, as a program's unversioned definition matches a
// versioned reference. So the libraries that link these files define each
// toolkit function themselves, hidden, as a call through a pointer looked
// up once with dlvsym on the toolkit library's own handle: that search
// covers the library and its dependencies, never the program. (Deep
// binding would also do it for the module alone, which cmxdraw loads, not
// for cmxdraw, which the program links; and the sanitizers refuse it.)
// Calls inside each library bind to itself (-Bsymbolic-functions).
//
// Symbols: the files define exactly the functions of the public headers,
// with the headers' prototypes (a mismatch does not compile); the symbol
// test checks that no library built on the toolkit leaves a toolkit
// function to the dynamic linker.
#ifndef OMB_TOOLKIT_CALLS_H
#define OMB_TOOLKIT_CALLS_H

namespace omb::calls {

enum Library { kKernel, kVector };

// The toolkit library's own definition of `name`, at its interface
// version. A toolkit without it is a broken installation (the library
// would not have loaded at all without it): the process stops with a
// message saying which.
void* find(Library library, const char* name);

}  // namespace omb::calls

// Defines the toolkit function `name` as a call through its pointer.
#define OMB_CALL(ret, name, params, args)                                       \
    ret name params {                                                           \
        using OmbCallTarget = ret(*) params;                                    \
        static const OmbCallTarget omb_call_target =                            \
            reinterpret_cast<OmbCallTarget>(omb::calls::find(kLibrary, #name)); \
        return omb_call_target args;                                            \
    }

#endif
