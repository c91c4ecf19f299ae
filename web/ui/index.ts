export { Button, IconButton, type ButtonProps, type ButtonVariant, type IconButtonProps } from "./Button";
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { Field, type FieldProps } from "./Field";
export { SearchBox, SearchField, SelectInput, TextArea, TextInput } from "./inputs";
export { DESKTOP_FRAME_CLASS, Modal, ModalBody, ModalFooter, ModalForm, type ModalProps } from "./Modal";
export { EmptyState, Notice, type NoticeTone } from "./Notice";
export {
  ActionCard,
  AvatarChoice,
  AvatarEditorButton,
  SelectionChip,
  SelectionOption,
  SelectionSummary,
} from "./selection";
export { StepSlider, type StepSliderProps } from "./StepSlider";
export { Switch, type SwitchProps } from "./Switch";
export { BusyContext, useBusy } from "./contexts";
