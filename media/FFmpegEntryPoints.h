/* The entry points bound from each run-time library, one X-macro list per library (plain C, no includes). */
#ifndef CVS_MEDIA_FFMPEG_ENTRY_POINTS_H
#define CVS_MEDIA_FFMPEG_ENTRY_POINTS_H

/*
 * Each list names the exported functions that the program calls in one library. The loader
 * (FFmpegLoader.h) turns every X(name) into a slot `decltype(&::name) name` of that library's table
 * and resolves it with dlsym when the library loads; a missing symbol fails the load.
 *
 * To use a further entry point: add one line `X(function_name)` to its library's list below (the
 * function must be declared by a header that FFmpegLoader.h includes, and exported by Debian 12's
 * library), then call it as `FF.<library>.function_name(...)`, for example
 * `FF.avcodec.avcodec_open2(...)`, `FF.sdl.SDL_Delay(10)`. Never call a library function directly:
 * nothing is linked at build time, so a direct call fails to link.
 */

/* libavutil */
#define CVS_AVUTIL_FUNCTIONS(X)                                                                              \
    X(avutil_version)                                                                                        \
    X(av_version_info)                                                                                       \
    X(av_log)                                                                                                \
    X(av_vlog)                                                                                               \
    X(av_log_set_callback)                                                                                   \
    X(av_log_set_level)                                                                                      \
    X(av_log_get_level)                                                                                      \
    X(av_log_set_flags)                                                                                      \
    X(av_log_default_callback)                                                                               \
    X(av_default_item_name)                                                                                  \
    X(av_strerror)                                                                                           \
    X(av_malloc)                                                                                             \
    X(av_mallocz)                                                                                            \
    X(av_calloc)                                                                                             \
    X(av_realloc)                                                                                            \
    X(av_free)                                                                                               \
    X(av_freep)                                                                                              \
    X(av_strdup)                                                                                             \
    X(av_strlcpy)                                                                                            \
    X(av_strlcat)                                                                                            \
    X(av_strstart)                                                                                           \
    X(av_stristart)                                                                                          \
    X(av_get_token)                                                                                          \
    X(av_strtod)                                                                                             \
    X(av_rescale)                                                                                            \
    X(av_rescale_rnd)                                                                                        \
    X(av_rescale_q)                                                                                          \
    X(av_rescale_q_rnd)                                                                                      \
    X(av_compare_ts)                                                                                         \
    X(av_reduce)                                                                                             \
    X(av_gcd)                                                                                                \
    X(av_d2q)                                                                                                \
    X(av_mul_q)                                                                                              \
    X(av_div_q)                                                                                              \
    X(av_add_q)                                                                                              \
    X(av_sub_q)                                                                                              \
    X(av_find_nearest_q_idx)                                                                                 \
    X(av_get_time_base_q)                                                                                    \
    X(av_gettime)                                                                                            \
    X(av_gettime_relative)                                                                                   \
    X(av_usleep)                                                                                             \
    X(av_cpu_count)                                                                                          \
    X(av_get_media_type_string)                                                                              \
    X(av_get_picture_type_char)                                                                              \
    X(av_parse_video_size)                                                                                   \
    X(av_parse_video_rate)                                                                                   \
    X(av_parse_ratio)                                                                                        \
    X(av_parse_time)                                                                                         \
    X(av_dict_get)                                                                                           \
    X(av_dict_set)                                                                                           \
    X(av_dict_set_int)                                                                                       \
    X(av_dict_copy)                                                                                          \
    X(av_dict_count)                                                                                         \
    X(av_dict_parse_string)                                                                                  \
    X(av_dict_free)                                                                                          \
    X(av_opt_set)                                                                                            \
    X(av_opt_set_int)                                                                                        \
    X(av_opt_set_double)                                                                                     \
    X(av_opt_set_q)                                                                                          \
    X(av_opt_set_bin)                                                                                        \
    X(av_opt_set_image_size)                                                                                 \
    X(av_opt_set_pixel_fmt)                                                                                  \
    X(av_opt_set_sample_fmt)                                                                                 \
    X(av_opt_set_chlayout)                                                                                   \
    X(av_opt_set_dict)                                                                                       \
    X(av_opt_set_dict2)                                                                                      \
    X(av_opt_set_defaults)                                                                                   \
    X(av_opt_get)                                                                                            \
    X(av_opt_get_int)                                                                                        \
    X(av_opt_get_double)                                                                                     \
    X(av_opt_find)                                                                                           \
    X(av_opt_find2)                                                                                          \
    X(av_opt_next)                                                                                           \
    X(av_opt_child_next)                                                                                     \
    X(av_opt_free)                                                                                           \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_ref)                                                                                          \
    X(av_frame_unref)                                                                                        \
    X(av_frame_move_ref)                                                                                     \
    X(av_frame_clone)                                                                                        \
    X(av_frame_get_buffer)                                                                                   \
    X(av_frame_make_writable)                                                                                \
    X(av_frame_is_writable)                                                                                  \
    X(av_frame_copy)                                                                                         \
    X(av_frame_copy_props)                                                                                   \
    X(av_frame_get_side_data)                                                                                \
    X(av_frame_new_side_data)                                                                                \
    X(av_buffer_ref)                                                                                         \
    X(av_buffer_unref)                                                                                       \
    X(av_buffer_create)                                                                                      \
    X(av_buffer_is_writable)                                                                                 \
    X(av_image_alloc)                                                                                        \
    X(av_image_copy)                                                                                         \
    X(av_image_copy_plane)                                                                                   \
    X(av_image_copy_to_buffer)                                                                               \
    X(av_image_fill_arrays)                                                                                  \
    X(av_image_fill_linesizes)                                                                               \
    X(av_image_fill_black)                                                                                   \
    X(av_image_get_buffer_size)                                                                              \
    X(av_image_get_linesize)                                                                                 \
    X(av_image_check_size)                                                                                   \
    X(av_image_check_sar)                                                                                    \
    X(av_get_pix_fmt)                                                                                        \
    X(av_get_pix_fmt_name)                                                                                   \
    X(av_pix_fmt_desc_get)                                                                                   \
    X(av_get_bits_per_pixel)                                                                                 \
    X(av_get_sample_fmt)                                                                                     \
    X(av_get_sample_fmt_name)                                                                                \
    X(av_get_bytes_per_sample)                                                                               \
    X(av_sample_fmt_is_planar)                                                                               \
    X(av_get_packed_sample_fmt)                                                                              \
    X(av_get_planar_sample_fmt)                                                                              \
    X(av_samples_alloc)                                                                                      \
    X(av_samples_copy)                                                                                       \
    X(av_samples_fill_arrays)                                                                                \
    X(av_samples_get_buffer_size)                                                                            \
    X(av_samples_set_silence)                                                                                \
    X(av_channel_layout_default)                                                                             \
    X(av_channel_layout_from_mask)                                                                           \
    X(av_channel_layout_from_string)                                                                         \
    X(av_channel_layout_copy)                                                                                \
    X(av_channel_layout_compare)                                                                             \
    X(av_channel_layout_check)                                                                               \
    X(av_channel_layout_describe)                                                                            \
    X(av_channel_layout_uninit)                                                                              \
    X(av_audio_fifo_alloc)                                                                                   \
    X(av_audio_fifo_free)                                                                                    \
    X(av_audio_fifo_write)                                                                                   \
    X(av_audio_fifo_read)                                                                                    \
    X(av_audio_fifo_peek)                                                                                    \
    X(av_audio_fifo_drain)                                                                                   \
    X(av_audio_fifo_reset)                                                                                   \
    X(av_audio_fifo_size)                                                                                    \
    X(av_audio_fifo_space)                                                                                   \
    X(av_fifo_alloc2)                                                                                        \
    X(av_fifo_freep2)                                                                                        \
    X(av_fifo_write)                                                                                         \
    X(av_fifo_read)                                                                                          \
    X(av_fifo_peek)                                                                                          \
    X(av_fifo_drain2)                                                                                        \
    X(av_fifo_can_read)                                                                                      \
    X(av_fifo_can_write)                                                                                     \
    X(av_fifo_grow2)                                                                                         \
    X(av_fifo_reset2)

/* libswresample */
#define CVS_SWRESAMPLE_FUNCTIONS(X)                                                                          \
    X(swresample_version)                                                                                    \
    X(swr_get_class)                                                                                         \
    X(swr_alloc)                                                                                             \
    X(swr_alloc_set_opts2)                                                                                   \
    X(swr_init)                                                                                              \
    X(swr_is_initialized)                                                                                    \
    X(swr_close)                                                                                             \
    X(swr_free)                                                                                              \
    X(swr_convert)                                                                                           \
    X(swr_convert_frame)                                                                                     \
    X(swr_config_frame)                                                                                      \
    X(swr_set_compensation)                                                                                  \
    X(swr_set_channel_mapping)                                                                               \
    X(swr_get_delay)                                                                                         \
    X(swr_get_out_samples)                                                                                   \
    X(swr_next_pts)                                                                                          \
    X(swr_drop_output)                                                                                       \
    X(swr_inject_silence)

/* libswscale */
#define CVS_SWSCALE_FUNCTIONS(X)                                                                             \
    X(swscale_version)                                                                                       \
    X(sws_get_class)                                                                                         \
    X(sws_alloc_context)                                                                                     \
    X(sws_init_context)                                                                                      \
    X(sws_getContext)                                                                                        \
    X(sws_getCachedContext)                                                                                  \
    X(sws_freeContext)                                                                                       \
    X(sws_scale)                                                                                             \
    X(sws_scale_frame)                                                                                       \
    X(sws_isSupportedInput)                                                                                  \
    X(sws_isSupportedOutput)                                                                                 \
    X(sws_getDefaultFilter)                                                                                  \
    X(sws_freeFilter)                                                                                        \
    X(sws_getCoefficients)                                                                                   \
    X(sws_setColorspaceDetails)

/* libpostproc (loaded because libavfilter needs it) */
#define CVS_POSTPROC_FUNCTIONS(X)                                                                            \
    X(postproc_version)                                                                                      \
    X(postproc_configuration)

/* libavcodec */
#define CVS_AVCODEC_FUNCTIONS(X)                                                                             \
    X(avcodec_version)                                                                                       \
    X(avcodec_configuration)                                                                                 \
    X(avcodec_get_class)                                                                                     \
    X(av_codec_iterate)                                                                                      \
    X(av_codec_is_encoder)                                                                                   \
    X(av_codec_is_decoder)                                                                                   \
    X(avcodec_find_decoder)                                                                                  \
    X(avcodec_find_decoder_by_name)                                                                          \
    X(avcodec_find_encoder)                                                                                  \
    X(avcodec_find_encoder_by_name)                                                                          \
    X(avcodec_get_name)                                                                                      \
    X(avcodec_get_type)                                                                                      \
    X(avcodec_descriptor_get)                                                                                \
    X(avcodec_descriptor_get_by_name)                                                                        \
    X(avcodec_profile_name)                                                                                  \
    X(av_get_profile_name)                                                                                   \
    X(avcodec_string)                                                                                        \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_open2)                                                                                         \
    X(avcodec_close)                                                                                         \
    X(avcodec_parameters_alloc)                                                                              \
    X(avcodec_parameters_free)                                                                               \
    X(avcodec_parameters_copy)                                                                               \
    X(avcodec_parameters_from_context)                                                                       \
    X(avcodec_parameters_to_context)                                                                         \
    X(avcodec_send_packet)                                                                                   \
    X(avcodec_receive_frame)                                                                                 \
    X(avcodec_send_frame)                                                                                    \
    X(avcodec_is_open)                                                                                       \
    X(avcodec_receive_packet)                                                                                \
    X(avcodec_flush_buffers)                                                                                 \
    X(avcodec_decode_subtitle2)                                                                              \
    X(avcodec_encode_subtitle)                                                                               \
    X(avsubtitle_free)                                                                                       \
    X(avcodec_default_get_buffer2)                                                                           \
    X(avcodec_align_dimensions2)                                                                             \
    X(avcodec_fill_audio_frame)                                                                              \
    X(avcodec_pix_fmt_to_codec_tag)                                                                          \
    X(avcodec_find_best_pix_fmt_of_list)                                                                     \
    X(av_get_bits_per_sample)                                                                                \
    X(av_get_exact_bits_per_sample)                                                                          \
    X(av_get_audio_frame_duration)                                                                           \
    X(av_get_pcm_codec)                                                                                      \
    X(av_cpb_properties_alloc)                                                                               \
    X(av_fast_padded_malloc)                                                                                 \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_clone)                                                                                       \
    X(av_packet_ref)                                                                                         \
    X(av_packet_unref)                                                                                       \
    X(av_packet_move_ref)                                                                                    \
    X(av_packet_copy_props)                                                                                  \
    X(av_packet_make_refcounted)                                                                             \
    X(av_packet_make_writable)                                                                               \
    X(av_packet_rescale_ts)                                                                                  \
    X(av_packet_new_side_data)                                                                               \
    X(av_packet_add_side_data)                                                                               \
    X(av_packet_get_side_data)                                                                               \
    X(av_new_packet)                                                                                         \
    X(av_grow_packet)                                                                                        \
    X(av_shrink_packet)                                                                                      \
    X(av_parser_init)                                                                                        \
    X(av_parser_parse2)                                                                                      \
    X(av_parser_close)                                                                                       \
    X(av_bsf_get_by_name)                                                                                    \
    X(av_bsf_iterate)                                                                                        \
    X(av_bsf_alloc)                                                                                          \
    X(av_bsf_init)                                                                                           \
    X(av_bsf_send_packet)                                                                                    \
    X(av_bsf_receive_packet)                                                                                 \
    X(av_bsf_flush)                                                                                          \
    X(av_bsf_free)

/* libavformat */
#define CVS_AVFORMAT_FUNCTIONS(X)                                                                            \
    X(avformat_version)                                                                                      \
    X(avformat_configuration)                                                                                \
    X(avformat_get_class)                                                                                    \
    X(avformat_network_init)                                                                                 \
    X(avformat_network_deinit)                                                                               \
    X(av_demuxer_iterate)                                                                                    \
    X(av_muxer_iterate)                                                                                      \
    X(av_find_input_format)                                                                                  \
    X(av_guess_format)                                                                                       \
    X(av_guess_codec)                                                                                        \
    X(av_probe_input_buffer2)                                                                                \
    X(avformat_alloc_context)                                                                                \
    X(avformat_free_context)                                                                                 \
    X(avformat_open_input)                                                                                   \
    X(avformat_close_input)                                                                                  \
    X(avformat_find_stream_info)                                                                             \
    X(av_find_best_stream)                                                                                   \
    X(avformat_index_get_entries_count)                                                                      \
    X(avformat_index_get_entry)                                                                              \
    X(av_find_program_from_stream)                                                                           \
    X(av_read_frame)                                                                                         \
    X(av_read_play)                                                                                          \
    X(av_read_pause)                                                                                         \
    X(av_seek_frame)                                                                                         \
    X(avformat_seek_file)                                                                                    \
    X(avformat_flush)                                                                                        \
    X(av_guess_frame_rate)                                                                                   \
    X(av_guess_sample_aspect_ratio)                                                                          \
    X(avformat_match_stream_specifier)                                                                       \
    X(avformat_alloc_output_context2)                                                                        \
    X(avformat_new_stream)                                                                                   \
    X(avformat_query_codec)                                                                                  \
    X(avformat_init_output)                                                                                  \
    X(avformat_write_header)                                                                                 \
    X(av_write_frame)                                                                                        \
    X(av_interleaved_write_frame)                                                                            \
    X(av_write_trailer)                                                                                      \
    X(av_stream_new_side_data)                                                                               \
    X(av_stream_add_side_data)                                                                               \
    X(av_stream_get_side_data)                                                                               \
    X(av_codec_get_id)                                                                                       \
    X(av_codec_get_tag)                                                                                      \
    X(av_codec_get_tag2)                                                                                     \
    X(av_dump_format)                                                                                        \
    X(av_sdp_create)                                                                                         \
    X(av_filename_number_test)                                                                               \
    X(av_get_frame_filename2)                                                                                \
    X(av_url_split)                                                                                          \
    X(av_pkt_dump_log2)                                                                                      \
    X(av_hex_dump_log)                                                                                       \
    X(avio_alloc_context)                                                                                    \
    X(avio_context_free)                                                                                     \
    X(avio_open)                                                                                             \
    X(avio_open2)                                                                                            \
    X(avio_close)                                                                                            \
    X(avio_closep)                                                                                           \
    X(avio_check)                                                                                            \
    X(avio_find_protocol_name)                                                                               \
    X(avio_enum_protocols)                                                                                   \
    X(avio_read)                                                                                             \
    X(avio_write)                                                                                            \
    X(avio_w8)                                                                                               \
    X(avio_wl32)                                                                                             \
    X(avio_wb32)                                                                                             \
    X(avio_printf)                                                                                           \
    X(avio_flush)                                                                                            \
    X(avio_seek)                                                                                             \
    X(avio_skip)                                                                                             \
    X(avio_size)                                                                                             \
    X(avio_feof)

/* libavfilter */
#define CVS_AVFILTER_FUNCTIONS(X)                                                                            \
    X(avfilter_version)                                                                                      \
    X(avfilter_get_class)                                                                                    \
    X(av_filter_iterate)                                                                                     \
    X(avfilter_get_by_name)                                                                                  \
    X(avfilter_graph_alloc)                                                                                  \
    X(avfilter_graph_free)                                                                                   \
    X(avfilter_graph_alloc_filter)                                                                           \
    X(avfilter_graph_create_filter)                                                                          \
    X(avfilter_graph_parse2)                                                                                 \
    X(avfilter_graph_parse_ptr)                                                                              \
    X(avfilter_graph_config)                                                                                 \
    X(avfilter_graph_send_command)                                                                           \
    X(avfilter_init_str)                                                                                     \
    X(avfilter_init_dict)                                                                                    \
    X(avfilter_link)                                                                                         \
    X(avfilter_free)                                                                                         \
    X(avfilter_inout_alloc)                                                                                  \
    X(avfilter_inout_free)                                                                                   \
    X(avfilter_pad_get_name)                                                                                 \
    X(avfilter_pad_get_type)                                                                                 \
    X(avfilter_filter_pad_count)                                                                             \
    X(av_buffersrc_parameters_alloc)                                                                         \
    X(av_buffersrc_parameters_set)                                                                           \
    X(av_buffersrc_add_frame)                                                                                \
    X(av_buffersrc_add_frame_flags)                                                                          \
    X(av_buffersrc_write_frame)                                                                              \
    X(av_buffersrc_get_nb_failed_requests)                                                                   \
    X(av_buffersink_get_frame)                                                                               \
    X(av_buffersink_get_frame_flags)                                                                         \
    X(av_buffersink_get_samples)                                                                             \
    X(av_buffersink_set_frame_size)                                                                          \
    X(av_buffersink_get_type)                                                                                \
    X(av_buffersink_get_time_base)                                                                           \
    X(av_buffersink_get_format)                                                                              \
    X(av_buffersink_get_frame_rate)                                                                          \
    X(av_buffersink_get_w)                                                                                   \
    X(av_buffersink_get_h)                                                                                   \
    X(av_buffersink_get_sample_aspect_ratio)                                                                 \
    X(av_buffersink_get_sample_rate)                                                                         \
    X(av_buffersink_get_ch_layout)

/* libopencore-amrnb (optional: the AMR-NB codec) */
#define CVS_AMRNB_FUNCTIONS(X)                                                                               \
    X(Encoder_Interface_init)                                                                                \
    X(Encoder_Interface_exit)                                                                                \
    X(Encoder_Interface_Encode)                                                                              \
    X(Decoder_Interface_init)                                                                                \
    X(Decoder_Interface_exit)                                                                                \
    X(Decoder_Interface_Decode)

/* the C library */
#define CVS_LIBC_FUNCTIONS(X)                                                                                \
    X(fopen)                                                                                                 \
    X(fclose)                                                                                                \
    X(fread)                                                                                                 \
    X(fwrite)                                                                                                \
    X(fseek)                                                                                                 \
    X(ftell)                                                                                                 \
    X(fprintf)                                                                                               \
    X(snprintf)                                                                                              \
    X(vsnprintf)                                                                                             \
    X(strtod)                                                                                                \
    X(strtol)                                                                                                \
    X(strtok)

/* SDL2 (the player's picture, sound, timers, threads and events) */
#define CVS_SDL_FUNCTIONS(X)                                                                                 \
    X(SDL_GetVersion)                                                                                        \
    X(SDL_Init)                                                                                              \
    X(SDL_InitSubSystem)                                                                                     \
    X(SDL_QuitSubSystem)                                                                                     \
    X(SDL_WasInit)                                                                                           \
    X(SDL_Quit)                                                                                              \
    X(SDL_GetError)                                                                                          \
    X(SDL_ClearError)                                                                                        \
    X(SDL_SetHint)                                                                                           \
    X(SDL_GetHint)                                                                                           \
    X(SDL_GetCurrentVideoDriver)                                                                             \
    X(SDL_GetCurrentAudioDriver)                                                                             \
    X(SDL_CreateWindowFrom)                                                                                  \
    X(SDL_CreateWindow)                                                                                      \
    X(SDL_DestroyWindow)                                                                                     \
    X(SDL_GetWindowID)                                                                                       \
    X(SDL_GetWindowSize)                                                                                     \
    X(SDL_SetWindowSize)                                                                                     \
    X(SDL_ShowWindow)                                                                                        \
    X(SDL_HideWindow)                                                                                        \
    X(SDL_CreateRenderer)                                                                                    \
    X(SDL_DestroyRenderer)                                                                                   \
    X(SDL_GetRendererInfo)                                                                                   \
    X(SDL_GetRendererOutputSize)                                                                             \
    X(SDL_SetRenderDrawColor)                                                                                \
    X(SDL_RenderClear)                                                                                       \
    X(SDL_RenderFillRect)                                                                                    \
    X(SDL_RenderSetViewport)                                                                                 \
    X(SDL_RenderCopy)                                                                                        \
    X(SDL_RenderPresent)                                                                                     \
    X(SDL_CreateTexture)                                                                                     \
    X(SDL_DestroyTexture)                                                                                    \
    X(SDL_QueryTexture)                                                                                      \
    X(SDL_UpdateTexture)                                                                                     \
    X(SDL_UpdateYUVTexture)                                                                                  \
    X(SDL_LockTexture)                                                                                       \
    X(SDL_UnlockTexture)                                                                                     \
    X(SDL_OpenAudio)                                                                                         \
    X(SDL_CloseAudio)                                                                                        \
    X(SDL_PauseAudio)                                                                                        \
    X(SDL_OpenAudioDevice)                                                                                   \
    X(SDL_CloseAudioDevice)                                                                                  \
    X(SDL_PauseAudioDevice)                                                                                  \
    X(SDL_LockAudioDevice)                                                                                   \
    X(SDL_UnlockAudioDevice)                                                                                 \
    X(SDL_MixAudio)                                                                                          \
    X(SDL_MixAudioFormat)                                                                                    \
    X(SDL_AddTimer)                                                                                          \
    X(SDL_RemoveTimer)                                                                                       \
    X(SDL_GetTicks)                                                                                          \
    X(SDL_Delay)                                                                                             \
    X(SDL_CreateThread)                                                                                      \
    X(SDL_WaitThread)                                                                                        \
    X(SDL_DetachThread)                                                                                      \
    X(SDL_CreateMutex)                                                                                       \
    X(SDL_DestroyMutex)                                                                                      \
    X(SDL_LockMutex)                                                                                         \
    X(SDL_UnlockMutex)                                                                                       \
    X(SDL_CreateCond)                                                                                        \
    X(SDL_DestroyCond)                                                                                       \
    X(SDL_CondSignal)                                                                                        \
    X(SDL_CondBroadcast)                                                                                     \
    X(SDL_CondWait)                                                                                          \
    X(SDL_CondWaitTimeout)                                                                                   \
    X(SDL_PumpEvents)                                                                                        \
    X(SDL_PollEvent)                                                                                         \
    X(SDL_WaitEvent)                                                                                         \
    X(SDL_WaitEventTimeout)                                                                                  \
    X(SDL_PushEvent)                                                                                         \
    X(SDL_PeepEvents)                                                                                        \
    X(SDL_FlushEvent)                                                                                        \
    X(SDL_FlushEvents)                                                                                       \
    X(SDL_EventState)                                                                                        \
    X(SDL_RegisterEvents)

#endif
