// The names of the back end's commands, the one place the front end spells them; every
// invoke goes through this table (the lint refuses a literal name). The events the back end
// sends are named beside it, in eventNames (operation.js); the window's own shell operations
// in windowCommands (bridge.js).
//
// Names under "not there yet" belong to back-end modules still to come: until one lands, the
// back end answers "Command … not found" and the page treats that like any failed call.
export const commandNames = Object.freeze({
  // files and the desktop
  scanDirectory: 'scan_directory',
  getDirectoryStats: 'get_directory_stats',
  openUrl: 'open_url',
  openInExplorer: 'open_in_explorer',

  // activity log and its settings
  writeEvent: 'write_event',
  queryLogsByDate: 'query_logs_by_date',
  queryDailySummary: 'query_daily_summary',
  deleteLogsByDate: 'delete_logs_by_date',
  getAppSettings: 'get_app_settings',
  setLogRetention: 'set_log_retention',

  // organising, renaming and moving (long jobs)
  organizeFilesAsync: 'organize_files_async',
  batchRenameAsync: 'batch_rename_async',
  moveFilesBatch: 'move_files_batch',

  // photo metadata (long jobs)
  fixDateTakenAsync: 'fix_date_taken_async',
  stripExifAsync: 'strip_exif_async',
  writeGpsAsync: 'write_gps_async',

  // duplicates and low-quality images (long jobs)
  findDuplicatesAsync: 'find_duplicates_async',
  cleanDuplicates: 'clean_duplicates',
  scanLowQualityImagesAsync: 'scan_low_quality_images_async',
  deleteLowQualityImagesAsync: 'delete_low_quality_images_async',

  // places
  isGeocoderReady: 'is_geocoder_ready',
  queryLocation: 'query_location',

  // long jobs
  cancelOperation: 'cancel_operation',

  // thumbnails (get_thumbnail, one at a time, is the back end's too; no page calls it)
  getThumbnailsBatch: 'get_thumbnails_batch',
  getFaceThumbnail: 'get_face_thumbnail',

  // not there yet: classifier models
  listBuiltinModels: 'list_builtin_models',
  validateModelPath: 'validate_model_path',

  // not there yet: network shares
  smbConnect: 'smb_connect',
  smbDisconnect: 'smb_disconnect',
  smbListConnected: 'smb_list_connected',

  // the updater
  checkForUpdates: 'check_for_updates',
  takeUpdateNotice: 'take_update_notice',
})
