# Each library sees only the folders of its own layer and of the libraries it links. Sources name
# headers from the top of the tree ("codec/BlockCodec.h"), so every layer gets an include root of
# its own in the build tree that holds just a link to its folder: a header of a layer that a target
# does not link is not found, and the compiler says so.
function(quillpak_layer target folder)
    string(REPLACE "/" "_" root_name ${folder})
    set(root ${CMAKE_BINARY_DIR}/layers/${root_name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
