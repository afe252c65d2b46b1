# Real streams for tests and benchmarks, encoded at build time by Debian's
# ffmpeg from its moving test pattern with fixed settings (single-threaded,
# bit-exact), into ${KX2_STREAM_DIR}.
set(KX2_STREAM_DIR ${CMAKE_BINARY_DIR}/streams)
file(MAKE_DIRECTORY ${KX2_STREAM_DIR})

set(KX2_STREAM_X264 -c:v libx264 -preset veryfast -g 12 -keyint_min 12 -sc_threshold 0)
set(KX2_STREAM_X265 -c:v libx265 -preset ultrafast -x265-params
    keyint=12:min-keyint=12:scenecut=0:open-gop=0:pools=none:frame-threads=1:log-level=error)

# kx2_stream(<list> <file> SIZE <w>x<h> FRAMES <n> PIXFMT <format>
#            [FILTER <filters after the source>] OPTIONS <encoder options...>)
# adds the command that makes <file> and appends its path to <list>.
function(kx2_stream list file)
    cmake_parse_arguments(S "" "SIZE;FRAMES;PIXFMT;FILTER" "OPTIONS" ${ARGN})
    set(_source testsrc2=size=${S_SIZE}:rate=30)
    if(S_FILTER)
        string(APPEND _source ,${S_FILTER})
    endif()
    set(_out ${KX2_STREAM_DIR}/${file})
    add_custom_command(OUTPUT ${_out}
        COMMAND ${KX2_FFMPEG_COMMAND} -hide_banner -loglevel error -y -nostdin -threads 1
                -fflags +bitexact -f lavfi -i ${_source} -frames:v ${S_FRAMES}
                -pix_fmt ${S_PIXFMT} ${S_OPTIONS} -flags +bitexact -threads 1 ${_out}
        COMMENT "Encoding stream ${file}"
        VERBATIM)
    set(${list} ${${list}} ${_out} PARENT_SCOPE)
endfunction()
