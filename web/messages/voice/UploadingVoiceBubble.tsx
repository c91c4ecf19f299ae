// A voice message still being uploaded: its bubble shows the upload's state and percent; a click
// retries a failed upload and resumes a paused one.
import { VoiceBubble } from "./VoiceBubble";
import { upload_bubble_state, upload_progress, uploading_voice_label, type VoiceUploadTask } from "./voice-rules";

export interface UploadingVoiceBubbleProps {
  task: VoiceUploadTask;
  retry: () => void;
  resume: () => void;
}

export function UploadingVoiceBubble({ task, retry, resume }: UploadingVoiceBubbleProps) {
  const state = upload_bubble_state(task.status);
  return (
    <VoiceBubble
      className="voice-bubble-uploading"
      durationMs={task.voiceDurationMs}
      state={state}
      label={uploading_voice_label(task)}
      icon={state === "error" ? "retry" : state === "uploading" ? "spinner" : "signal"}
      progress={upload_progress(task)}
      onClick={() => {
        if (state === "error") retry();
        else if (state === "paused") resume();
      }}
    />
  );
}
