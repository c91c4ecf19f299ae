// The test probe's `download(fileId)`: runs a download for the signed-in account as a file
// message would, and answers whether the shell's cache now holds the file, or the error text.
// The page's memory copies are dropped first: the answer is about the shell's cache, so a second
// call reads the local copy (or fetches again after the cache was cleared).
import { memory_file_cache } from "../memory-file-cache";
import { download_attachment, type DownloadAccount } from "./download-attachment";
import { fetch_file_descriptor } from "./file-descriptor";

export interface ProbeDownload {
  local: boolean;
  error: string | null;
}

export function download_probe(account: DownloadAccount): (file_id: string) => Promise<ProbeDownload> {
  return async (file_id) => {
    try {
      memory_file_cache.empty();
      const descriptor = await fetch_file_descriptor(account, file_id);
      const outcome = await download_attachment({ account, fileId: file_id, size: Number(descriptor.size), descriptor });
      return { local: outcome.local, error: null };
    } catch (error) {
      return { local: false, error: error instanceof Error || error instanceof DOMException ? error.message : String(error) };
    }
  };
}
