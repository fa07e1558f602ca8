#pragma once
// The generation client in one include, for the generation page and its
// threads. Each operation takes a GenContext or, in its one-line form, uses
// the process-wide one (set at start-up; init_paths repoints its folder).
//
//   paths.h       init_paths, _paths, video_data_dir, SRV, _USER_PRICE_FALLBACK
//   config.h      load_config, save_config, out_dir, set_out_dir
//   creds.h       is_owner_mode, _upstream_base, _upstream_model, read_key, write_key, server_token
//   task_queue.h  load_queue, save_queue, _queue_append, clear_finished, task_delete, cover_path
//   ledger.h      _ledger_append, ledger_rows, credits_append, credits_balance, credits_sync
//   pricing.h     user_price_for … estimate, fetch_pricing, cache_prices, fetch_balance,
//                 POINTS_PER_YUAN, RECHARGE_TIERS
//   remote.h      _srv_call, _req, images_to_dataurls
//   submit.h      api_submit (SubmitArgs)
//   submit_flights.h  submissions on their way: the journal, records of unknown
//                 outcome, abandon_submissions (the quit), flush_unwritten, dismiss_unknown
//   watch.h       scan_once (ScanOptions: wait_for_pass false for the manual scan, stop)
//   fetch.h       make_cover (the results feed's back-fill uses the pass's cover maker)
//   gen_error.h   GenError: the one failure, with its kind (invalid_input shown as it is);
//                 SubmitUnsettled: a submission the service may have charged for

#include "modules/video_engine/config.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/fetch.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/pricing.h"
#include "modules/video_engine/remote.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"
