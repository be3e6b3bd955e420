/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The report sharing service's name (the CMake setting PELLMARSH_SHARE_SERVICE_NAME). */
  readonly VITE_SHARE_SERVICE_NAME?: string;
}
